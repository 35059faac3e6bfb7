#pragma once

// The `dialog` facility: "message", "open" and "save", shown through the
// host's DialogBackend; plus the shell's own "show and wait" for the
// startup update prompt.

#include <functional>
#include <memory>
#include <string>

#include "bridge/facility.hpp"
#include "bridge/services.hpp"
#include "host/dialogs.hpp"

namespace varnel::bridge {

// Shown through the host's dialogs; a message call without a title gets the
// configuration's product name.
[[nodiscard]] Facility dialog_facility(std::shared_ptr<const Services> services);

// Reads the page's button-set forms: "Ok", "OkCancel", "YesNo",
// "YesNoCancel", {"OkCustom": l}, {"OkCancelCustom": [ok, cancel]},
// {"YesNoCancelCustom": [yes, no, cancel]}. Errors are reasons for the
// argument error ("unknown variant ...").
[[nodiscard]] Result<host::MessageButtons> parse_message_buttons(const nlohmann::json& value);

// "info", "warning", "error" compared without case; anything else is info.
[[nodiscard]] host::MessageKind parse_message_kind(std::string_view text);

// Queues work to the main thread; false when it cannot (the loop is gone).
using PostToMain = std::function<bool(std::function<void()>)>;

// Shows `request` from a thread other than the main thread and blocks that
// thread until the user answers. The main loop keeps running. Cancel when
// the dialog cannot be shown (the loop is gone).
[[nodiscard]] host::MessageAnswer show_and_wait(const PostToMain& post, std::shared_ptr<const Services> services,
                                                host::MessageDialogRequest request);

// The same, answered as yes or no.
[[nodiscard]] bool ask_yes_no(const PostToMain& post, std::shared_ptr<const Services> services,
                              host::MessageDialogRequest request);

}  // namespace varnel::bridge
