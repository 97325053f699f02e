#pragma once
// What the tray and the controller say to each other over their two channels, and the kinds of
// message the program shows.

#include <cstdint>
#include <string>
#include <variant>

namespace tarvo {

enum class TrayCommand : std::uint8_t {
    Connect = 0,
    OpenDrive = 1,
    Disconnect = 2,
    CheckUpdates = 3,
    Exit = 4,
    // The system ends the session (logoff, shutdown): the drive stops without waiting for
    // uploads, which stay in the cache for the next start.
    EndSession = 5,
    // The user's answer to the question the controller asked last.
    AnswerYes = 6,
    AnswerNo = 7,
};

struct Status {
    std::string text;
    bool mounted = false;
    bool signed_in = false;
    bool busy = false;
    // Files open or waiting to upload, as rclone last counted them.
    std::uint64_t files_pending = 0;
    // The name of the first file whose upload keeps failing, for the tooltip; empty when none.
    std::string stuck_file = {};
    bool operator==(const Status&) const = default;
};

struct UpdateText {
    std::string text;
    bool operator==(const UpdateText&) const = default;
};

struct ErrorNotice {
    std::string text;
    bool operator==(const ErrorNotice&) const = default;
};

// A notice in the notification area that the user may read or ignore: no box, no button.
struct Notification {
    std::string text;
    bool operator==(const Notification&) const = default;
};

// A question with Yes and No; the tray sends the answer back as AnswerYes or AnswerNo without
// waiting for it.
struct Question {
    std::string text;
    // The answer Enter gives. No unless said otherwise: a Yes that moves or leaves the user's
    // files must be chosen, never taken by a key pressed for something else.
    bool yes_by_default = false;
    bool operator==(const Question&) const = default;
};

struct Quit {
    bool operator==(const Quit&) const = default;
};

using ControllerEvent = std::variant<Status, UpdateText, ErrorNotice, Notification, Question, Quit>;

// What a message box is: an error (error icon, OK button) or a plain note (OK button).
enum class MessageKind : std::uint8_t { Plain, Error };

}  // namespace tarvo
