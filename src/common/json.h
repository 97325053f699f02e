#pragma once
// Strict JSON reading on top of nlohmann/json (members required by name, exact JSON types,
// duplicate members refused) and compact writing that keeps member order.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/hex_digits.h"
#include "common/secret.h"
#include "common/user_error.h"
#include "texts/parse.h"

namespace tarvo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// For documents that hold secrets: every text it allocates is wiped when released.
using SecretJson = nlohmann::basic_json<std::map, std::vector, WipingString, bool, std::int64_t,
                                        std::uint64_t, double, WipingAllocator>;

namespace json_detail {
inline std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// Documents that hold secrets are read by a reader of our own: every text it holds, even for
// a moment, lies in wiping memory, and its errors give a position, never the text read.
Result<SecretJson> parse_secret_json(std::string_view text);

template <class J>
Result<J> parse_general(std::string_view text) {
    using string_t = typename J::string_t;
    std::vector<std::set<string_t>> open_objects;
    std::optional<std::string> duplicate;
    typename J::parser_callback_t watch = [&](int, nlohmann::detail::parse_event_t event,
                                              J& parsed) {
        using E = nlohmann::detail::parse_event_t;
        if (event == E::object_start) {
            open_objects.emplace_back();
        } else if (event == E::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == E::key && !open_objects.empty()) {
            const auto& key = parsed.template get_ref<const string_t&>();
            if (!open_objects.back().insert(key).second && !duplicate)
                duplicate = std::string(key.data(), key.size());
        }
        return true;
    };
    try {
        J value = J::parse(text.begin(), text.end(), watch, true, false);
        if (duplicate)
            return fail(texts::parse::JSON_INVALID,
                        UserError(texts::parse::member_repeated(json_detail::quoted(*duplicate))));
        return value;
    } catch (const nlohmann::json::exception& e) {
        return fail(texts::parse::JSON_INVALID, UserError(e.what()));
    }
}
}  // namespace json_detail

// Parses one JSON text; white space may follow it, nothing else. Refuses any object that names
// a member twice. The parser's own message is kept as the cause.
template <class J = Json>
Result<J> parse_json_strict(std::string_view text) {
    if constexpr (std::is_same_v<J, SecretJson>)
        return json_detail::parse_secret_json(text);
    else
        return json_detail::parse_general<J>(text);
}

template <class J>
Result<const J*> json_member(const J& object, std::string_view key) {
    if (!object.is_object()) return fail(texts::parse::JSON_NOT_OBJECT);
    auto it = object.find(typename J::string_t(key));
    if (it == object.end()) return fail(texts::parse::member_missing(json_detail::quoted(key)));
    return &*it;
}

template <class J>
Result<std::string> json_string(const J& object, std::string_view key) {
    auto member = json_member(object, key);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_string())
        return fail(texts::parse::member_not_text(json_detail::quoted(key)));
    const auto& text = (*member)->template get_ref<const typename J::string_t&>();
    return std::string(text.data(), text.size());
}

// The text of a member of a document that holds secrets, kept in wiping memory.
template <class J>
Result<SecretString> json_secret_string(const J& object, std::string_view key) {
    auto member = json_member(object, key);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_string())
        return fail(texts::parse::member_not_text(json_detail::quoted(key)));
    const auto& text = (*member)->template get_ref<const typename J::string_t&>();
    return SecretString(std::string_view(text.data(), text.size()));
}

// Digits only: no sign, fraction or exponent, and at most 2^64 - 1.
template <class J>
Result<std::uint64_t> json_u64(const J& object, std::string_view key) {
    auto member = json_member(object, key);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_number_unsigned())
        return fail(texts::parse::member_not_unsigned(json_detail::quoted(key)));
    return (*member)->template get<std::uint64_t>();
}

template <class J>
Result<bool> json_bool(const J& object, std::string_view key) {
    auto member = json_member(object, key);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_boolean())
        return fail(texts::parse::member_not_boolean(json_detail::quoted(key)));
    return (*member)->template get<bool>();
}

template <class J>
Result<const J*> json_object(const J& object, std::string_view key) {
    auto member = json_member(object, key);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_object())
        return fail(texts::parse::member_not_object(json_detail::quoted(key)));
    return *member;
}

template <class J>
Result<const J*> json_array(const J& object, std::string_view key) {
    auto member = json_member(object, key);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_array())
        return fail(texts::parse::member_not_list(json_detail::quoted(key)));
    return *member;
}

template <class J>
bool json_has(const J& object, std::string_view key) {
    return object.is_object() && object.find(typename J::string_t(key)) != object.end();
}

// For documents whose format admits no member beyond those it names.
template <class J>
Result<void> json_refuse_unknown(const J& object, std::initializer_list<std::string_view> known) {
    if (!object.is_object()) return fail(texts::parse::JSON_NOT_OBJECT);
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::string_view name(it.key().data(), it.key().size());
        bool listed = false;
        for (auto k : known) listed = listed || k == name;
        if (!listed) return fail(texts::parse::member_unknown(json_detail::quoted(name)));
    }
    return {};
}

// Compact text (no insignificant white space), members in their order, non-ASCII as UTF-8.
Result<std::string> json_write(const OrderedJson& value);

// Appends `text` as a JSON string literal (quotes included) in the escaping the writer uses.
template <class Out>
void json_append_string(Out& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out.append("\\u00");
                    out.push_back(LOWER_HEX_DIGITS[static_cast<unsigned char>(c) >> 4]);
                    out.push_back(LOWER_HEX_DIGITS[c & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace tarvo
