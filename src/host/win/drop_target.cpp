/*
 * Turns OLE's drag calls into host callbacks with file paths and a screen position. DragEnter
 * reads the paths and keeps only whether there were any; that flag picks the effect shown and
 * decides whether DragOver and DragLeave report. Drop reads the paths afresh from its own data
 * object, and like DragLeave it ends the drag by clearing the flag.
 */
#include "host/win/drop_target.hpp"

#include <shellapi.h>

#include "os/win/wide.hpp"

namespace varnel::host::win {

using os::win::to_utf8;

namespace {

class DropTarget final : public ComObject<DropTarget, IDropTarget> {
public:
    explicit DropTarget(DropCallbacks callbacks) : m_callbacks(std::move(callbacks)) {}

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
        std::vector<std::string> paths = dropped_paths(data);
        // Taken before the callback, which moves the paths away.
        m_has_files = !paths.empty();
        if (m_has_files && m_callbacks.enter) guarded([&] { m_callbacks.enter(std::move(paths), point(at)); });
        return answer(effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
        if (m_has_files && m_callbacks.over) guarded([&] { m_callbacks.over(point(at)); });
        return answer(effect);
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        if (m_has_files && m_callbacks.leave) guarded([&] { m_callbacks.leave(); });
        m_has_files = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
        std::vector<std::string> paths = dropped_paths(data);
        // The effect depends on m_has_files, so it is set before the flag is cleared below.
        const HRESULT result = answer(effect);
        if (!paths.empty() && m_callbacks.drop) guarded([&] { m_callbacks.drop(std::move(paths), point(at)); });
        m_has_files = false;
        return result;
    }

private:
    static POINT point(POINTL at) { return POINT{at.x, at.y}; }

    HRESULT answer(DWORD* effect) const {
        // Copy, not move, so the drag source has no reason to delete its files.
        if (effect != nullptr) *effect = m_has_files ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }

    // Nothing may unwind into OLE.
    template <class F>
    static void guarded(F&& f) {
        try {
            f();
        } catch (...) {
        }
    }

    DropCallbacks m_callbacks;
    bool m_has_files = false;
};

}  // namespace

ComPtr<IDropTarget> make_drop_target(DropCallbacks callbacks) {
    return ComPtr<IDropTarget>::adopt(new DropTarget(std::move(callbacks)));
}

std::vector<std::string> dropped_paths(IDataObject* data) {
    std::vector<std::string> paths;
    if (data == nullptr) return paths;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    // A drag of text, for example, offers no CF_HDROP and ends here with an empty list.
    if (FAILED(data->GetData(&format, &medium))) return paths;
    if (auto* drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal))) {
        const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the terminator, which the call still writes: a path of 4
            // characters needs a buffer of 5 and is then cut back to 4.
            const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(length + 1, L'\0');
            ::DragQueryFileW(drop, i, path.data(), length + 1);
            path.resize(length);
            // A path that does not convert is left out, and the others are still reported.
            if (auto utf8 = to_utf8(path)) paths.push_back(std::move(*utf8));
        }
        ::GlobalUnlock(medium.hGlobal);
    }
    ::ReleaseStgMedium(&medium);
    return paths;
}

}  // namespace varnel::host::win
