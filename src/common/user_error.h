#pragma once
// The one failure value of the program: an outermost message and the causes below it.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

class UserError {
  public:
    explicit UserError(std::string message) : chain_{std::move(message)} {}

    // `message` in front of `cause`: the full form reads "message: cause...".
    UserError(std::string message, UserError cause) : chain_{std::move(message)} {
        chain_.insert(chain_.end(), std::make_move_iterator(cause.chain_.begin()),
                      std::make_move_iterator(cause.chain_.end()));
    }

    // The outermost message: what the tray's status and update lines show.
    const std::string& short_form() const { return chain_.front(); }

    // Every message, outermost first, joined by ": ": what message boxes show.
    std::string full_form() const;

    const std::vector<std::string>& chain() const { return chain_; }

    bool operator==(const UserError&) const = default;

  private:
    std::vector<std::string> chain_;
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
