/*
 * Parses HTTP-dates and keeps the offset between the bucket's clock and the computer's.
 * parse_http_date tries the IMF-fixdate, RFC 850 and asctime readers in that order. Each reader
 * walks a Reader over the text into Fields, and the parser then checks the calendar and clock
 * ranges before counting seconds since the epoch. ServerClock::learn measures a parsed Date
 * against the window between sending and reading, stores the result atomically and warns once; now
 * applies the offset only beyond TOLERATED. The learn overloads without times take both window
 * ends from the injected clock.
 */
#include "ponte/server_clock.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "log/log.h"

namespace tarvo {
namespace {

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> DAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> LONG_DAYS = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
    for (auto name : names)
        if (text == name) return true;
    return false;
}

// Reads the text piece by piece, left to right; any mismatch spoils the whole reading.
class Reader {
  public:
    explicit Reader(std::string_view text) : rest_(text) {}

    bool ok() const { return ok_; }
    bool at_end() const { return ok_ && rest_.empty(); }

    // Once ok_ is false every later call does nothing, so a parser can chain its steps and check
    // the outcome once at the end.
    void literal(std::string_view expected) {
        if (!ok_ || !rest_.starts_with(expected)) {
            ok_ = false;
            return;
        }
        rest_.remove_prefix(expected.size());
    }

    // Exactly `count` digits; with `space_pad`, a leading space stands for a zero.
    int digits(std::size_t count, bool space_pad = false) {
        // Consumes exactly `count` characters or fails. For example, digits(2, true) on " 6 Nov"
        // skips the space, reads '6' and returns 6.
        if (!ok_ || rest_.size() < count) {
            ok_ = false;
            return 0;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = rest_[i];
            if (space_pad && i == 0 && c == ' ') continue;
            if (c < '0' || c > '9') {
                ok_ = false;
                return 0;
            }
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(count);
        return value;
    }

    // Returns the text before `stop` and leaves `stop` itself unread, for the following literal()
    // to consume. For example, on "Sun, 06 …" it returns "Sun" and leaves ", 06 …".
    std::string_view until(char stop) {
        std::size_t at = rest_.find(stop);
        if (!ok_ || at == std::string_view::npos) {
            ok_ = false;
            return {};
        }
        std::string_view piece = rest_.substr(0, at);
        rest_.remove_prefix(at);
        return piece;
    }

    // Matches the three-letter English abbreviation with letter case as written, so "nov" fails.
    // Returns 1 to 12.
    unsigned month() {
        if (!ok_ || rest_.size() < 3) {
            ok_ = false;
            return 0;
        }
        for (std::size_t i = 0; i < MONTHS.size(); ++i)
            if (rest_.starts_with(MONTHS[i])) {
                rest_.remove_prefix(3);
                return static_cast<unsigned>(i + 1);
            }
        ok_ = false;
        return 0;
    }

  private:
    std::string_view rest_;
    bool ok_ = true;
};

// Month and day are unsigned so they can build std::chrono::month and day directly. No range is
// checked until parse_http_date.
struct Fields {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0, minute = 0, second = 0;
};

// Two digits each for hours, minutes and seconds. A value such as 99 passes here and is refused
// later in parse_http_date.
void time_of_day(Reader& in, Fields& f) {
    f.hour = in.digits(2);
    in.literal(":");
    f.minute = in.digits(2);
    in.literal(":");
    f.second = in.digits(2);
}

// For example, "Sun, 06 Nov 1994 08:49:37 GMT". Only the day name is checked at once; any later
// mismatch shows up only at at_end().
std::optional<Fields> imf_fixdate(std::string_view text) {
    Reader in(text);
    Fields f;
    // When there is no comma, until() fails and returns an empty view. That view is in no table,
    // so the date is refused.
    if (!is_one_of(in.until(','), DAYS)) return std::nullopt;
    in.literal(", ");
    f.day = static_cast<unsigned>(in.digits(2));
    in.literal(" ");
    f.month = in.month();
    in.literal(" ");
    f.year = in.digits(4);
    in.literal(" ");
    time_of_day(in, f);
    in.literal(" GMT");
    if (!in.at_end()) return std::nullopt;
    return f;
}

// For example, "Sunday, 06-Nov-94 08:49:37 GMT". The day name must be the long form, and the year
// is read as two digits.
std::optional<Fields> rfc850_date(std::string_view text) {
    Reader in(text);
    Fields f;
    if (!is_one_of(in.until(','), LONG_DAYS)) return std::nullopt;
    in.literal(", ");
    f.day = static_cast<unsigned>(in.digits(2));
    in.literal("-");
    f.month = in.month();
    in.literal("-");
    const int two_digits = in.digits(2);
    in.literal(" ");
    time_of_day(in, f);
    in.literal(" GMT");
    if (!in.at_end()) return std::nullopt;
    // A two-digit year more than 50 years ahead is taken as the past century's (RFC 9110).
    const int this_year =
        static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(
                                                         std::chrono::system_clock::now()))
                             .year());
    // The current year comes from system_clock directly. In 2025, "94" gives 2094, which is more
    // than 2075, so it becomes 1994. "30" gives 2030 and stays.
    f.year = this_year / 100 * 100 + two_digits;
    if (f.year > this_year + 50) f.year -= 100;
    return f;
}

// For example, "Sun Nov  6 08:49:37 1994". The day takes two characters, and a leading space
// stands in for a zero.
std::optional<Fields> asctime_date(std::string_view text) {
    Reader in(text);
    Fields f;
    if (!is_one_of(in.until(' '), DAYS)) return std::nullopt;
    in.literal(" ");
    f.month = in.month();
    in.literal(" ");
    f.day = static_cast<unsigned>(in.digits(2, true));
    in.literal(" ");
    time_of_day(in, f);
    in.literal(" ");
    f.year = in.digits(4);
    if (!in.at_end()) return std::nullopt;
    return f;
}

}  // namespace

// Returns nothing if none of the three forms matches the whole text or if the fields are out of
// range.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
    using namespace std::chrono;
    std::optional<Fields> fields = imf_fixdate(text);
    if (!fields) fields = rfc850_date(text);
    if (!fields) fields = asctime_date(text);
    if (!fields) return std::nullopt;
    // date.ok() refuses days the month lacks, such as 31 Apr or 29 Feb 2023, and month 0.
    const year_month_day date{year(fields->year), month(fields->month), day(fields->day)};
    // A leap second (60) is allowed; it reads as the first second of the next minute.
    if (!date.ok() || fields->hour > 23 || fields->minute > 59 || fields->second > 60)
        return std::nullopt;
    return sys_days(date) + hours(fields->hour) + minutes(fields->minute) + seconds(fields->second);
}

ServerClock::ServerClock(std::function<Time()> local) : local_(std::move(local)) {}

// For example, a learned offset of -120 s moves the local time back two minutes, while 45 s leaves
// it unchanged.
ServerClock::Time ServerClock::now() const {
    const std::chrono::seconds offset = this->offset();
    const Time local = local_();
    return std::chrono::abs(offset) > TOLERATED ? local + offset : local;
}

// Sent and received are the same instant here, so the window is a single second.
void ServerClock::learn(const HttpResponse& answer) {
    const Time local = local_();
    learn(answer, local, local);
}

void ServerClock::learn(std::string_view http_date) {
    const Time local = local_();
    learn(http_date, local, local);
}

void ServerClock::learn(const HttpResponse& answer, Time sent, Time received) {
    // A cached answer's Date was written when the cache stored it, not now, so the answer is
    // skipped.
    if (answer.header("age")) return;
    if (auto date = answer.header("date")) learn(*date, sent, received);
}

void ServerClock::learn(std::string_view http_date, Time sent, Time received) {
    using std::chrono::floor;
    using std::chrono::seconds;
    const auto server = parse_http_date(http_date);
    if (!server) return;
    // Both ends are floored because the Date has whole seconds. max() keeps the window valid if
    // `received` is earlier than `sent`.
    const auto from = floor<seconds>(sent);
    const auto to = floor<seconds>(std::max(sent, received));
    // For example, with sent at 10:00:00.7 and received at 10:00:05.2, the window is 10:00:00 to
    // 10:00:05. A Date of 10:00:03 gives 0, 10:00:09 gives +4 s, and 09:59:50 gives -10 s.
    const seconds offset = *server < from ? *server - from
                           : *server > to ? *server - to
                                          : seconds(0);
    // Stored even within TOLERATED, replacing the previous value, so the last learn from any
    // thread wins.
    offset_.store(offset.count());
    // exchange() lets only the first thread that sees a large offset write the warning.
    if (std::chrono::abs(offset) > TOLERATED && !logged_.exchange(true))
        log_warning("ponte", "o relógio do computador difere do servidor em " +
                                 std::string(offset.count() > 0 ? "+" : "") +
                                 std::to_string(offset.count()) +
                                 " s; as assinaturas usam a hora do servidor");
}

}  // namespace tarvo
