#pragma once
// The one failure value of the program: an outermost message and the causes below it.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// What a failure asks of its caller beyond being shown. Most failures are only shown.
enum class ErrorKind : std::uint8_t {
    Shown,
    // The bucket no longer takes the storage credential: only a new sign-in helps.
    CredentialRefused,
    // The service gave no answer at all: the same connection works again once it answers.
    ServiceUnreachable,
};

class UserError {
  public:
    explicit UserError(std::string message) : chain_{std::move(message)} {}
    UserError(ErrorKind kind, std::string message) : chain_{std::move(message)}, kind_(kind) {}

    // `message` in front of `cause`: the full form reads "message: cause...". The cause's kind
    // stays the kind of the whole.
    UserError(std::string message, UserError cause)
        : chain_{std::move(message)}, kind_(cause.kind_) {
        chain_.insert(chain_.end(), std::make_move_iterator(cause.chain_.begin()),
                      std::make_move_iterator(cause.chain_.end()));
    }

    // The outermost message: what the tray's status and update lines show.
    const std::string& short_form() const { return chain_.front(); }

    // Every message, outermost first, joined by ": ": what message boxes show.
    std::string full_form() const;

    const std::vector<std::string>& chain() const { return chain_; }

    ErrorKind kind() const { return kind_; }

    bool operator==(const UserError&) const = default;

  private:
    std::vector<std::string> chain_;
    ErrorKind kind_ = ErrorKind::Shown;
};

template <class T>
using Result = std::expected<T, UserError>;

inline std::unexpected<UserError> fail(std::string message) {
    return std::unexpected(UserError(std::move(message)));
}

inline std::unexpected<UserError> fail(std::string message, UserError cause) {
    return std::unexpected(UserError(std::move(message), std::move(cause)));
}

}  // namespace tarvo

// The value of a Result, or its error returned at once from the enclosing function (which
// returns a Result of any type): `auto file = TRY(open(path));`, `TRY(write(file, bytes));`.
// A GCC statement expression, which g++ and MinGW's g++ both take; each use has a name of its
// own, so one TRY may hold another.
#define TRY(expression) TARVO_TRY_NAMED_(expression, TARVO_TRY_JOIN_(tarvo_try_, __COUNTER__))
#define TARVO_TRY_JOIN_(a, b) TARVO_TRY_JOIN_NOW_(a, b)
#define TARVO_TRY_JOIN_NOW_(a, b) a##b
#define TARVO_TRY_NAMED_(expression, result)                                                    \
    __extension__({                                                                             \
        auto result = (expression);                                                             \
        if (!result) return ::std::unexpected<::tarvo::UserError>(::std::move(result).error()); \
        ::std::move(result).value();                                                            \
    })
