#include "host/win/win_dialogs.hpp"

#include <windows.h>

#include <exception>
#include <mutex>
#include <utility>

#include "host/win/file_dialogs.hpp"
#include "host/win/task_dialogs.hpp"
#include "os/process.hpp"

namespace varnel::host::win {

namespace {

// What the dialog threads share with the backend. Dialogs outlive the
// backend when they are still open at shutdown; once it is gone their
// answers are dropped instead of reaching a host that may be gone too.
struct Delivery {
    WinDialogEnvironment env;
    std::mutex mutex;
    bool open = true;
};

void deliver(const std::shared_ptr<Delivery>& delivery, std::function<void()> work) {
    // Held across the post, so that closing waits for a post in flight.
    std::lock_guard lock(delivery->mutex);
    if (!delivery->open || !delivery->env.post_to_main) return;
    // False means the main loop has stopped; the answer has no one to go to.
    (void)delivery->env.post_to_main(std::move(work));
}

// Runs `body` on a worker. Dialogs cannot be interrupted from outside, so
// nothing joins them; each worker holds what it uses. When no thread can be
// made, `on_failure` runs on the calling thread.
void start_dialog_thread(std::function<void()> body, const std::function<void()>& on_failure) {
    if (!os::start_worker("varnel-dialog", std::move(body))) on_failure();
}

class WinDialogBackend final : public DialogBackend {
public:
    explicit WinDialogBackend(WinDialogEnvironment env) : m_delivery(std::make_shared<Delivery>()) {
        m_delivery->env = std::move(env);
    }
    WinDialogBackend(const WinDialogBackend&) = delete;
    WinDialogBackend& operator=(const WinDialogBackend&) = delete;
    ~WinDialogBackend() override {
        std::lock_guard lock(m_delivery->mutex);
        m_delivery->open = false;
    }

    void show_message(MessageDialogRequest request, std::function<void(MessageAnswer)> done) override {
        void* owner = owner_of(request.owner_window);
        auto shared_done = std::make_shared<std::function<void(MessageAnswer)>>(std::move(done));
        auto answer_cancel = [delivery = m_delivery, shared_done] {
            deliver(delivery, [shared_done] { (*shared_done)(MessageAnswer{}); });
        };
        start_dialog_thread(
            [delivery = m_delivery, owner, request = std::move(request), shared_done] {
                MessageAnswer answer;
                try {
                    const TaskDialogSetup setup = message_dialog_setup(request, owner);
                    answer = message_answer(run_task_dialog(setup), request.buttons);
                } catch (const std::exception&) {
                    answer = MessageAnswer{};
                }
                deliver(delivery, [shared_done, answer = std::move(answer)] { (*shared_done)(answer); });
            },
            answer_cancel);
    }

    void show_open(OpenDialogRequest request, std::function<void(std::vector<std::string>)> done) override {
        FileDialogJob job;
        job.title = std::move(request.title);
        job.filters = std::move(request.filters);
        job.multiple = request.multiple;
        job.directory = request.directory;
        job.default_path = std::move(request.default_path);
        job.owner = static_cast<HWND>(owner_of(request.owner_window));
        auto shared_done = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(done));
        start_file_dialog(std::move(job),
                          [shared_done](std::vector<std::string> paths) { (*shared_done)(std::move(paths)); });
    }

    void show_save(SaveDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
        FileDialogJob job;
        job.save = true;
        job.title = std::move(request.title);
        job.filters = std::move(request.filters);
        job.default_path = std::move(request.default_path);
        job.owner = static_cast<HWND>(owner_of(request.owner_window));
        auto shared_done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
        start_file_dialog(std::move(job), [shared_done](std::vector<std::string> paths) {
            std::optional<std::string> path;
            if (!paths.empty()) path = std::move(paths.front());
            (*shared_done)(std::move(path));
        });
    }

private:
    void* owner_of(const std::optional<std::string>& label) const {
        if (!label || !m_delivery->env.owner_window) return nullptr;
        return m_delivery->env.owner_window(*label);
    }

    // `finish` runs on the main thread with the chosen paths (empty: none).
    void start_file_dialog(FileDialogJob job, std::function<void(std::vector<std::string>)> finish) {
        auto shared_finish = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(finish));
        auto answer_none = [delivery = m_delivery, shared_finish] {
            deliver(delivery, [shared_finish] { (*shared_finish)({}); });
        };
        start_dialog_thread(
            [delivery = m_delivery, job = std::move(job), shared_finish] {
                std::vector<std::string> paths;
                try {
                    paths = file_dialog_answer(job);
                } catch (const std::exception&) {
                    paths.clear();
                }
                deliver(delivery,
                        [shared_finish, paths = std::move(paths)]() mutable { (*shared_finish)(std::move(paths)); });
            },
            answer_none);
    }

    std::shared_ptr<Delivery> m_delivery;
};

}  // namespace

std::unique_ptr<DialogBackend> make_win_dialog_backend(WinDialogEnvironment env) {
    return std::make_unique<WinDialogBackend>(std::move(env));
}

}  // namespace varnel::host::win
