/*
 * Turns the answer of a message dialog into the page's string and into a yes-or-no decision.
 */
#include "host/dialogs.hpp"

namespace varnel::host {

std::string MessageAnswer::text() const {
    switch (kind) {
    case Kind::ok: return "Ok";
    case Kind::yes: return "Yes";
    case Kind::no: return "No";
    case Kind::cancel: return "Cancel";
    case Kind::custom: return label;
    }
    return "Cancel";
}

// Custom answers are compared by label: for OkCancelCustom with "Save" and "Discard", the label
// "Save" gives true and "Discard" false. A custom answer paired with a standard button set gives
// false.
bool is_yes(const MessageAnswer& answer, const MessageButtons& buttons) {
    if (answer.kind == MessageAnswer::Kind::ok || answer.kind == MessageAnswer::Kind::yes) return true;
    if (answer.kind != MessageAnswer::Kind::custom) return false;
    if (const auto* b = std::get_if<MessageButtons::OkCustom>(&buttons.value)) return answer.label == b->ok;
    if (const auto* b = std::get_if<MessageButtons::OkCancelCustom>(&buttons.value)) return answer.label == b->ok;
    if (const auto* b = std::get_if<MessageButtons::YesNoCancelCustom>(&buttons.value)) return answer.label == b->yes;
    return false;
}

}  // namespace varnel::host
