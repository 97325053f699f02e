// Our URL parser and form encoding against Node's, over the generated corpus that
// url_corpus.mjs writes (the path comes in TARVO_URL_CORPUS).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/url.h"

namespace tarvo {
namespace {

constexpr std::size_t SHOWN = 25;

std::string shown(std::string_view text) {
    std::string out;
    json_append_string(out, text);
    return out;
}

struct Tally {
    std::size_t cases = 0;
    std::size_t node_path_bugs = 0;
    std::vector<std::string> disagreements;
    void disagree(std::string text) { disagreements.push_back(std::move(text)); }
};

void check_url(const Json& line, Tally& tally) {
    const std::string input = line.at("input").get<std::string>();
    std::string where = "input " + shown(input);
    std::optional<Url> base;
    if (line.at("base").is_string()) {
        const std::string base_text = line.at("base").get<std::string>();
        where += " base " + shown(base_text);
        auto parsed = Url::parse(base_text);
        if (!parsed) return tally.disagree(where + ": base refused: " + parsed.error().full_form());
        base = std::move(*parsed);
    }
    const Result<Url> ours = base ? Url::parse(input, *base) : Url::parse(input);
    const bool node_ok = line.at("ok").get<bool>();
    const bool node_special =
        node_ok && (line.at("protocol") == "http:" || line.at("protocol") == "https:");
    if (!node_special) {
        // Node refused, or accepted a scheme we refuse on purpose.
        if (ours)
            tally.disagree(where + ": Node refuses or has another scheme, we give " +
                           shown(ours->href()));
        return;
    }
    if (!ours) {
        tally.disagree(where + ": Node gives " + shown(line.at("href").get<std::string>()) +
                       ", we refuse: " + ours.error().full_form());
        return;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", ours->href()},         {"protocol", ours->protocol()},
        {"username", ours->username()}, {"password", ours->password()},
        {"host", ours->host()},         {"hostname", ours->hostname()},
        {"port", ours->port()},         {"pathname", ours->pathname()},
        {"search", ours->search()},     {"hash", ours->hash()},
    };
    // What we write must read back as the same URL.
    if (auto again = Url::parse(ours->href()); !again || *again != *ours)
        tally.disagree(where + ": our href " + shown(ours->href()) +
                       " does not parse back to the same URL");
    // Node 20 keeps some dot segments the standard removes (see url_corpus.mjs); for those the
    // path must be free of them and everything else must agree.
    const bool node_path_wrong = line.at("node_dot_segment_bug").get<bool>();
    if (node_path_wrong) {
        ++tally.node_path_bugs;
        const std::string path = ours->pathname() + "/";
        if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos)
            tally.disagree(where + ": our path keeps a dot segment: " + shown(ours->pathname()));
    }
    for (const auto& [name, value] : fields) {
        const std::string_view field = name;
        if (node_path_wrong && (field == "href" || field == "pathname")) continue;
        const std::string expected = line.at(name).get<std::string>();
        if (value != expected)
            tally.disagree(where + ": " + name + " Node " + shown(expected) + ", ours " +
                           shown(value));
    }
}

void check_form_parse(const Json& line, Tally& tally) {
    const std::string input = line.at("input").get<std::string>();
    FormPairs expected;
    for (const auto& pair : line.at("pairs")) expected.emplace_back(pair.at(0), pair.at(1));
    FormPairs ours = form_urldecode(input);
    if (ours != expected) {
        std::string text = "form " + shown(input) + ": Node";
        for (const auto& [n, v] : expected) text += " " + shown(n) + "=" + shown(v);
        text += ", ours";
        for (const auto& [n, v] : ours) text += " " + shown(n) + "=" + shown(v);
        tally.disagree(text);
    }
}

void check_form_serialize(const Json& line, Tally& tally) {
    FormPairs pairs;
    for (const auto& pair : line.at("pairs")) pairs.emplace_back(pair.at(0), pair.at(1));
    const std::string expected = line.at("output").get<std::string>();
    const std::string ours = form_urlencode(pairs);
    if (ours != expected)
        tally.disagree("form pairs " + line.at("pairs").dump() + ": Node " + shown(expected) +
                       ", ours " + shown(ours));
}

TEST(UrlDifferential, AgreesWithNodeOnTheGeneratedCorpus) {
    const char* path = std::getenv("TARVO_URL_CORPUS");
    ASSERT_NE(path, nullptr) << "TARVO_URL_CORPUS names the corpus file";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot open " << path;

    Tally tally;
    std::size_t url_cases = 0, accepted = 0, form_cases = 0;
    std::string text;
    while (std::getline(file, text)) {
        auto line = parse_json_strict(text);
        ASSERT_TRUE(line) << line.error().full_form() << " in " << text;
        const std::string kind = line->at("kind").get<std::string>();
        ++tally.cases;
        if (kind == "url") {
            ++url_cases;
            accepted += line->at("ok").get<bool>();
            check_url(*line, tally);
        } else if (kind == "form_parse") {
            ++form_cases;
            check_form_parse(*line, tally);
        } else if (kind == "form_serialize") {
            ++form_cases;
            check_form_serialize(*line, tally);
        } else {
            FAIL() << "unknown kind " << kind;
        }
    }
    // A truncated or lopsided corpus would make agreement meaningless.
    EXPECT_GE(url_cases, 20000u);
    EXPECT_GE(accepted, url_cases / 4);
    EXPECT_GE(accepted, url_cases - accepted) << "fewer accepted than refused inputs: " << accepted;
    EXPECT_GE(form_cases, 2000u);
    EXPECT_LT(tally.node_path_bugs, url_cases / 20)
        << "too many cases fall back to the partial comparison";
    std::cout << url_cases << " URL cases (" << accepted << " accepted by Node, "
              << tally.node_path_bugs << " with Node's dot-segment fault), " << form_cases
              << " form cases\n";

    std::ostringstream report;
    for (std::size_t i = 0; i < std::min(SHOWN, tally.disagreements.size()); ++i)
        report << "  " << tally.disagreements[i] << "\n";
    EXPECT_TRUE(tally.disagreements.empty()) << tally.disagreements.size() << " disagreements in "
                                             << tally.cases << " cases; the first ones:\n"
                                             << report.str();
}

}  // namespace
}  // namespace tarvo
