/*
 * Exercises the update code against a scripted HTTP client and temporary folders. Versions and
 * manifests are parsed and validated. check_for_update fetches the manifest from an origin,
 * compares it with the running version and, when the published one is newer, streams the installer
 * into a release folder under updates. Each test builds its own TempFolder and ScriptedHttp:
 * replies are keyed by URL, and requested, reach and read_sizes record what the check asked for
 * and how much it read. StoredReleases writes release folders by hand to drive find_pending_update
 * and verify_installer, and the last test refuses a hand-off while another is under way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../log/support/collecting_sink.h"
#include "../platform/support/temp_folder.h"
#include "platform/own_process.h"
#include "platform/update_handoff.h"
#include "release_fixture.h"
#include "texts/parse.h"
#include "texts/update.h"
#include "update/handoff.h"
#include "update/update.h"

namespace tarvo {
namespace {

using test::make_release;
using test::Release;
using test::Reply;
using test::ScriptedHttp;
using test::TempFolder;

// Every check uses this origin, and ScriptedHttp replies are keyed by the two URLs below it, so a
// check that builds any other URL gets no scripted answer.
constexpr std::string_view ORIGIN = "https://updates.example/";
const std::string MANIFEST_URL = "https://updates.example/TarvoDrive-update.json";
const std::string INSTALLER_URL = "https://updates.example/TarvoDriveSetup.exe";

// value() unwraps the serializer's Result, so a manifest that cannot be written fails the test
// here instead of yielding error text as JSON.
std::string json_of(const Manifest& manifest) {
    return manifest_json(manifest).value();
}

// With declared false the reply carries no length, so only the manifest's size can tell the check
// where the installer should end.
Reply installer_reply(const std::vector<std::uint8_t>& bytes, bool declared = true) {
    return Reply{200, bytes, declared ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt};
}

// Returns 0 when updates does not exist, which is how tests show that a failed or stopped check
// kept no release folder; the error_code overload keeps exists from throwing.
std::size_t release_folders(const std::filesystem::path& data_dir) {
    std::error_code error;
    if (!std::filesystem::exists(data_dir / "updates", error)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(data_dir / "updates"), {}));
}

// The failure text and its causes, outermost first.
std::vector<std::string> chain_of(const UserError& error) {
    return error.chain();
}

TEST(UpdateManifest, VersionsParseAndCompareAsNumbers) {
    // Parts compare as numbers, not text: 10 > 9 in the last part, and a major of 1 beats 0.99.99.
    EXPECT_EQ(parse_version("0.1.10").value(), (Version{0, 1, 10}));
    EXPECT_GT(parse_version("0.1.10").value(), parse_version("0.1.9").value());
    EXPECT_GT(parse_version("1.0.0").value(), parse_version("0.99.99").value());
    // The largest 64-bit value is still accepted as a part.
    EXPECT_EQ(parse_version("18446744073709551615.0.0").value().major, UINT64_MAX);
    // Leading zeros, two or four parts, suffixes, signs, blanks, empty parts and letters are all
    // refused with the same short text.
    for (std::string_view bad : {"0.1.04", "0.2", "1.0.0-beta", "", "1..2", "1.2.3.4", "+1.2.3",
                                 " 1.2.3", "1.2.a", "01.2.3", "1.2."}) {
        auto version = parse_version(bad);
        ASSERT_FALSE(version.has_value()) << bad;
        EXPECT_EQ(version.error().short_form(), texts::update::VERSION_INVALID) << bad;
    }
    // This is UINT64_MAX + 1, so the part overflows; it is refused with a different text than a
    // malformed version, telling overflow apart from bad form.
    auto huge = parse_version("18446744073709551616.0.0");
    ASSERT_FALSE(huge.has_value());
    EXPECT_NE(huge.error().short_form(), texts::update::VERSION_INVALID);
}

TEST(UpdateManifest, ValidationRefusesInItsOrder) {
    struct Case {
        const char* name;
        void (*change)(Manifest&);
        bool resign;
        const char* error;  // nullptr: valid
    };
    // The cases follow the order of the checks: version, then hash, then size, then signature.
    // 104,857,600 is 100 × 1024 × 1024, and it is accepted while one byte more is refused, so the
    // size bound is inclusive. Cases with resign false change a field after signing, so only the
    // signature can catch them.
    const Case cases[] = {
        {"valid", [](Manifest&) {}, false, nullptr},
        {"leading zero", [](Manifest& m) { m.version = "0.1.04"; }, true,
         texts::update::VERSION_INVALID},
        {"two parts", [](Manifest& m) { m.version = "0.2"; }, true, texts::update::VERSION_INVALID},
        {"suffix", [](Manifest& m) { m.version = "1.0.0-beta"; }, true,
         texts::update::VERSION_INVALID},
        {"bad version before bad hash",
         [](Manifest& m) {
             // Both fields are bad, yet VERSION_INVALID is expected, which pins the version check
             // before the hash check.
             m.version = "x";
             m.sha256 = "0";
         },
         true, texts::update::VERSION_INVALID},
        {"upper-case hash",
         [](Manifest& m) {
             // Only lower-case hex is accepted; the same digits in upper case are refused.
             for (auto& c : m.sha256) c = static_cast<char>(std::toupper(c));
         },
         true, texts::update::HASH_INVALID},
        {"short hash", [](Manifest& m) { m.sha256.pop_back(); }, true, texts::update::HASH_INVALID},
        {"size 0", [](Manifest& m) { m.size = 0; }, true, texts::update::INSTALLER_SIZE_INVALID},
        {"size above 100 MiB", [](Manifest& m) { m.size = 104'857'601; }, true,
         texts::update::INSTALLER_SIZE_INVALID},
        {"size 100 MiB", [](Manifest& m) { m.size = 104'857'600; }, true, nullptr},
        {"size changed after signing", [](Manifest& m) { m.size += 1; }, false,
         texts::update::SIGNATURE_INVALID},
        {"version changed after signing", [](Manifest& m) { m.version = "0.2.1"; }, false,
         texts::update::SIGNATURE_INVALID},
        {"signature of 63 bytes",
         [](Manifest& m) { m.signature = base64_encode(std::vector<std::uint8_t>(63, 1)); }, false,
         texts::update::SIGNATURE_INVALID},
        {"signature by another key",
         [](Manifest& m) {
             // Signs the manifest's own message with keys passed in explicitly instead of the test
             // key, so the check against TEST_PUBLIC_KEY must refuse it.
             m.signature = base64_encode(test::ed25519_sign(
                 signed_message(m),
                 "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                 "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
         },
         false, texts::update::SIGNATURE_INVALID},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh manifest, so one change never carries into the next case.
        Manifest manifest = make_release("0.2.0").manifest;
        c.change(manifest);
        // Re-signing after the change leaves the signature valid, so the field check alone decides
        // the outcome.
        if (c.resign) test::sign(manifest);
        auto result = validate_manifest(manifest, test::TEST_PUBLIC_KEY);
        if (c.error == nullptr) {
            // gtest streams the message only when the assertion fails, so error() is read only
            // when the result actually holds one.
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().full_form();
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().short_form(), c.error) << c.name;
        }
    }
    // A signature that is not canonical base64 fails with the decoder's text.
    Manifest manifest = make_release("0.2.0").manifest;
    // Dropping the last character leaves text that is not canonical base64, so decoding fails
    // before any signature comparison takes place.
    manifest.signature.pop_back();
    auto result = validate_manifest(manifest, test::TEST_PUBLIC_KEY);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().short_form(), texts::update::SIGNATURE_INVALID);
}

TEST(UpdateManifest, JsonFormIsStrictAndWrittenInOrder) {
    const Manifest manifest = make_release("0.2.0").manifest;
    const std::string text = json_of(manifest);
    // The expected text fixes the member order and allows no whitespace. 1000 is the installer
    // size make_release uses when none is given.
    EXPECT_EQ(text, R"({"version":"0.2.0","sha256":")" + manifest.sha256 +
                        R"(","size":1000,"signature":")" + manifest.signature + R"("})");
    // Reading the written text back must give an equal manifest.
    EXPECT_EQ(parse_manifest(test::as_vector(text)).value(), manifest);

    // Everything after the version member, so a case can vary only the front or append to the end.
    const std::string tail = R"(,"sha256":")" + manifest.sha256 + R"(","size":1000,"signature":")" +
                             manifest.signature + R"(")";
    struct Case {
        const char* name;
        std::string text;
        const char* detail;  // a piece of the reader's text
    };
    // Every case must fail with JSON_INVALID and name the fault in the full text. For trailing
    // garbage the detail is empty, and find("") always matches, so only the short text is checked
    // there.
    const Case cases[] = {
        {"fifth member", R"({"version":"0.2.0")" + tail + R"(,"notes":"x"})",
         R"(membro desconhecido: "notes"; esperados: "version", "sha256", "size", "signature")"},
        {"repeated member", R"({"version":"0.2.0","version":"0.2.0")" + tail + "}", "repetido"},
        {"missing member", R"({"version":"0.2.0","sha256":"x","size":1})", "signature"},
        {"size as text", R"({"version":"0.2.0","sha256":"x","size":"1","signature":"x"})", "size"},
        {"negative size", R"({"version":"0.2.0","sha256":"x","size":-1,"signature":"x"})", "size"},
        {"not an object", "[]", "objeto"},
        {"trailing garbage", text + "x", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_manifest(test::as_vector(c.text));
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error().short_form(), texts::parse::JSON_INVALID) << c.name;
        EXPECT_NE(parsed.error().full_form().find(c.detail), std::string::npos)
            << c.name << ": " << parsed.error().full_form();
    }
}

TEST(UpdateCheck, OriginMustBeABareHttpsOrigin) {
    // The refused origins include a plain http scheme, a path, user info, a query, a fragment,
    // text that is not a URL, and http with a port.
    for (std::string_view origin :
         {"http://updates.example/", "https://updates.example/api", "https://u@updates.example/",
          "https://u:p@updates.example/", "https://updates.example/?q", "https://updates.example/#",
          "https://updates.example/#x", "not a url", "http://127.0.0.1:8787"}) {
        TempFolder data;
        ScriptedHttp http;
        auto result = check_for_update(data.path(), origin, http.options());
        ASSERT_FALSE(result.has_value()) << origin;
        EXPECT_EQ(result.error().full_form(), texts::update::SERVER_INVALID) << origin;
        // Nothing was requested, so the origin is refused before any network use.
        EXPECT_TRUE(http.requested.empty()) << origin;
    }
    // The root path may be left out: the URL serializer writes it.
    TempFolder data;
    ScriptedHttp http;
    http.replies[MANIFEST_URL] = Reply{404, {}, 0};
    // A 404 for the manifest means nothing is published, which counts as success with no
    // installer; EXPECT_TRUE tests the Result, not its optional.
    EXPECT_TRUE(check_for_update(data.path(), "https://updates.example", http.options()));
}

// The program asks a check to stop when it ends: the check gives up at its next request or
// body read, says it was interrupted and leaves no download behind.
TEST(UpdateCheck, AStopRequestAbandonsTheCheckAndKeepsNothing) {
    const Release release = make_release("0.2.0");
    struct Case {
        const char* name;
        std::function<bool(const ScriptedHttp&)> stopped;
        std::size_t requests;
    };
    // The first predicate is true from the start, so nothing is requested. The second turns true
    // once two requests are recorded. The third turns true once the installer body has been read
    // from. The last two leave two requests, and no release folder may remain.
    const Case cases[] = {
        {"before it starts", [](const ScriptedHttp&) { return true; }, 0},
        {"at the installer's request",
         [](const ScriptedHttp& http) { return http.requested.size() >= 2; }, 2},
        {"while the installer is read",
         [](const ScriptedHttp& http) { return http.reach.contains(INSTALLER_URL); }, 2},
    };
    for (const auto& c : cases) {
        TempFolder data;
        ScriptedHttp http;
        http.replies[MANIFEST_URL] = test::json_reply(json_of(release.manifest));
        http.replies[INSTALLER_URL] = installer_reply(release.installer);
        auto options = http.options();
        // Captures http by reference, so the predicate sees requests and reads as they happen.
        options.stopped = [&http, &c] { return c.stopped(http); };
        auto result = check_for_update(data.path(), ORIGIN, options);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().full_form(), texts::update::CHECK_INTERRUPTED) << c.name;
        EXPECT_EQ(http.requested.size(), c.requests) << c.name;
        EXPECT_EQ(release_folders(data.path()), 0u) << c.name;
    }
}

TEST(UpdateCheck, ManifestAnswersDecideWhatHappens) {
    const Release release = make_release("0.2.0");
    Release same = make_release("0.1.4");
    std::string padded = json_of(release.manifest);
    // Trailing spaces keep the JSON valid and bring the text to exactly MANIFEST_LIMIT bytes. With
    // one more space the text is over the limit.
    padded.append(MANIFEST_LIMIT - padded.size(), ' ');
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // none: the connection is refused
        const char* error;           // nullptr: nothing to do
        bool downloads;
    };
    // A 302 fails because the check follows no redirects. A manifest of the running version, or a
    // 404, means nothing to do. Only the one at the limit leads to a download.
    const Case cases[] = {
        {"no answer", std::nullopt, texts::update::SERVER_UNREACHABLE, false},
        {"404", Reply{404, {}, 0}, nullptr, false},
        {"302", Reply{302, {}, 0}, texts::update::CHECK_FAILED, false},
        {"500", Reply{500, {}, 0}, texts::update::CHECK_FAILED, false},
        {"same version", test::json_reply(json_of(same.manifest)), nullptr, false},
        {"exactly 16384 bytes", test::json_reply(padded), nullptr, true},
        {"16385 bytes", test::json_reply(padded + " "), texts::update::MANIFEST_TOO_LARGE, false},
        {"fifth member", test::json_reply(json_of(release.manifest).insert(1, R"("notes":"x",)")),
         texts::parse::JSON_INVALID, false},
    };
    for (const auto& c : cases) {
        TempFolder data;
        ScriptedHttp http;
        if (c.reply) http.replies[MANIFEST_URL] = *c.reply;
        // An installer is always on offer, so the number of requests alone shows whether a
        // manifest case went on to download.
        http.replies[INSTALLER_URL] = installer_reply(release.installer);
        auto result = check_for_update(data.path(), ORIGIN, http.options());
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().short_form(), c.error) << c.name;
        } else {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().full_form();
            // The outer Result succeeded. The inner optional holds a path only when an installer
            // was stored.
            EXPECT_EQ(result->has_value(), c.downloads) << c.name;
        }
        EXPECT_EQ(http.requested.size(), c.downloads ? 2u : 1u) << c.name;
        // The manifest body is read at most one byte past the limit, which is enough to tell that
        // it is too large.
        EXPECT_LE(http.reach[MANIFEST_URL], MANIFEST_LIMIT + 1) << c.name;
    }
}

TEST(UpdateCheck, RequestsCarryTheProgramsAgentAndFollowNoRedirect) {
    TempFolder data;
    ScriptedHttp http;
    http.replies[MANIFEST_URL] = Reply{404, {}, 0};
    // options("0.1.4") sets the running version that the user agent carries.
    ASSERT_TRUE(check_for_update(data.path(), ORIGIN, http.options("0.1.4")));
    ASSERT_TRUE(http.settings.has_value());
    EXPECT_EQ(http.settings->user_agent, "TarvoDrive/0.1.4");
    // With no redirects allowed, a 302 ends up as CHECK_FAILED in the cases above.
    EXPECT_EQ(http.settings->max_redirects, 0);
    EXPECT_EQ(http.settings->connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(http.settings->total_timeout, std::chrono::seconds(300));
}

TEST(UpdateCheck, DownloadIsStreamedVerifiedAndStored) {
    // A 200,000-byte installer needs several reads of at most 65,536 bytes, so streaming is
    // actually exercised.
    const Release release = make_release("0.2.0", 200'000);
    TempFolder data;
    ScriptedHttp http;
    http.replies[MANIFEST_URL] = test::json_reply(json_of(release.manifest));
    http.replies[INSTALLER_URL] = installer_reply(release.installer);
    auto result = check_for_update(data.path(), ORIGIN, http.options());
    ASSERT_TRUE(result.has_value()) << result.error().full_form();
    ASSERT_TRUE(result->has_value());
    // Unwraps the Result and then the optional to reach the stored installer's path.
    const auto installer = **result;
    EXPECT_EQ(installer.filename(), "TarvoDriveSetup.exe");
    EXPECT_EQ(installer.parent_path().parent_path(), data.path() / "updates");
    // The release folder sits directly under updates, and its name is 22 characters long.
    EXPECT_EQ(installer.parent_path().filename().string().size(), 22u);
    EXPECT_EQ(test::read_bytes(installer), release.installer);
    auto stored = test::read_bytes(installer.parent_path() / "manifest.json");
    // The manifest is kept beside the installer, byte for byte as served.
    EXPECT_EQ(std::string(stored.begin(), stored.end()), json_of(release.manifest));
    // The partial download file is gone once the installer is complete.
    EXPECT_FALSE(std::filesystem::exists(installer.parent_path() / "download.tmp"));
    for (auto size : http.read_sizes) EXPECT_LE(size, 65'536u);
    // Exactly one byte past the manifest size is read, which confirms that the body ends where the
    // signed size says.
    EXPECT_EQ(http.reach[INSTALLER_URL], release.installer.size() + 1);
    // Re-verifying the stored folder gives back the same manifest.
    EXPECT_EQ(verify_installer(installer, http.options()).value(), release.manifest);

    // A second check of the same release finds it waiting and downloads nothing.
    http.requested.clear();
    auto again = check_for_update(data.path(), ORIGIN, http.options());
    ASSERT_TRUE(again.has_value()) << again.error().full_form();
    EXPECT_EQ(*again, installer);
    // Only the manifest is fetched again. The waiting release is reused, and no second folder
    // appears.
    EXPECT_EQ(http.requested, std::vector<std::string>{MANIFEST_URL});
    EXPECT_EQ(release_folders(data.path()), 1u);
}

TEST(UpdateCheck, BadInstallersLeaveNothingBehind) {
    const Release release = make_release("0.2.0", 70'000);
    // The longer copy is the right installer plus one byte and a long tail, so it exceeds the size
    // by far more than the one extra byte the check may read.
    auto longer = release.installer;
    longer.push_back(7);
    longer.insert(longer.end(), 100'000,
                  9);  // far more than one byte: nothing past size + 1 is read
    auto shorter = release.installer;
    shorter.pop_back();
    auto changed = release.installer;
    // Flipping one bit keeps the length, so only the hash comparison can reject it.
    changed[500] ^= 1;
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::string> chain;
    };
    // Size and hash faults are wrapped under PREPARE_FAILED as their cause. A changed byte reports
    // the same cause as a short body. A declared length that differs from the manifest is refused
    // on its own text, and refused statuses give DOWNLOAD_FAILED.
    const Case cases[] = {
        {"longer, no declared length",
         installer_reply(longer, false),
         {texts::update::PREPARE_FAILED, texts::update::INSTALLER_TOO_LARGE}},
        {"shorter, no declared length",
         installer_reply(shorter, false),
         {texts::update::PREPARE_FAILED, texts::update::INSTALLER_INCOMPLETE}},
        {"changed byte",
         installer_reply(changed),
         {texts::update::PREPARE_FAILED, texts::update::INSTALLER_INCOMPLETE}},
        {"declared length differs",
         Reply{200, release.installer, release.installer.size() + 1},
         {texts::update::DOWNLOAD_SIZE_UNEXPECTED}},
        {"404", Reply{404, {}, 0}, {texts::update::DOWNLOAD_FAILED}},
        {"302", Reply{302, {}, 0}, {texts::update::DOWNLOAD_FAILED}},
    };
    for (const auto& c : cases) {
        TempFolder data;
        ScriptedHttp http;
        http.replies[MANIFEST_URL] = test::json_reply(json_of(release.manifest));
        http.replies[INSTALLER_URL] = c.reply;
        auto result = check_for_update(data.path(), ORIGIN, http.options());
        ASSERT_FALSE(result.has_value()) << c.name;
        // The whole chain, outermost first, must match, not just the top text.
        EXPECT_EQ(chain_of(result.error()), c.chain) << c.name;
        // No case may leave a release folder, including partial files.
        EXPECT_EQ(release_folders(data.path()), 0u) << c.name;
        // Even for the 100,000-byte tail, reading stops at size + 1.
        EXPECT_LE(http.reach[INSTALLER_URL], release.installer.size() + 1) << c.name;
        for (auto size : http.read_sizes) EXPECT_LE(size, 65'536u) << c.name;
    }
}

// Whatever a check decides, the log says which way and why, with the cause the menu's short
// text leaves out.
TEST(UpdateCheck, EveryDecisionLeavesALineWithItsCause) {
    const Release release = make_release("0.2.0");
    Manifest resized = release.manifest;
    resized.size += 1;  // no longer what was signed
    auto changed = release.installer;
    // Flipping one bit keeps the size but breaks the hash.
    changed[10] ^= 1;
    struct Case {
        const char* name;
        std::optional<Reply> manifest;  // none: the connection is refused
        Reply installer;
        std::vector<std::string> lines;
    };
    // Each case lists the lines it must leave. The stored case gives only the start of its line,
    // because the release folder's path follows.
    const Case cases[] = {
        {"no answer",
         std::nullopt,
         Reply{404, {}, 0},
         {"INFO update: verificando https://updates.example/TarvoDrive-update.json (versão em "
          "uso 0.1.4)",
          "WARN update: verificação falhou: Não foi possível acessar o servidor de atualizações: "
          "Conexão recusada"}},
        {"nothing published",
         Reply{404, {}, 0},
         Reply{404, {}, 0},
         {"INFO update: sem atualização: nenhum manifesto publicado (estado 404)"}},
        {"manifest refused",
         Reply{503, {}, 0},
         Reply{404, {}, 0},
         {"WARN update: manifesto recusado pelo servidor: estado 503",
          "WARN update: verificação falhou: Falha ao consultar atualização"}},
        {"same version",
         test::json_reply(json_of(make_release("0.1.4").manifest)),
         Reply{404, {}, 0},
         {"INFO update: sem atualização: a versão publicada 0.1.4 não é mais nova que 0.1.4"}},
        {"signature rejected",
         test::json_reply(json_of(resized)),
         Reply{404, {}, 0},
         {"WARN update: manifesto da versão 0.2.0 recusado: Assinatura da atualização inválida",
          "WARN update: verificação falhou: Assinatura da atualização inválida"}},
        {"installer refused",
         test::json_reply(json_of(release.manifest)),
         Reply{403, {}, 0},
         {"INFO update: versão mais nova 0.2.0 encontrada",
          "INFO update: baixando https://updates.example/TarvoDriveSetup.exe",
          "WARN update: instalador recusado pelo servidor: estado 403"}},
        {"installer rejected",
         test::json_reply(json_of(release.manifest)),
         installer_reply(changed),
         {"WARN update: instalador baixado da versão 0.2.0 recusado: Instalador incompleto ou "
          "adulterado",
          "WARN update: verificação falhou: Não foi possível preparar a atualização: Instalador "
          "incompleto ou adulterado"}},
        {"installer stored",
         test::json_reply(json_of(release.manifest)),
         installer_reply(release.installer),
         {"INFO update: versão 0.2.0 verificada e aguardando em "}},
    };
    for (const auto& c : cases) {
        TempFolder data;
        ScriptedHttp http;
        if (c.manifest) http.replies[MANIFEST_URL] = *c.manifest;
        http.replies[INSTALLER_URL] = c.installer;
        // Created just before the check, so only that check's lines are held.
        LogCapture log;
        (void)check_for_update(data.path(), ORIGIN, http.options());
        // has matches part of a line, which is what lets the stored case's prefix pass.
        for (const auto& line : c.lines) EXPECT_TRUE(log.has(line)) << c.name << "\n" << log.all();
    }
}

class StoredReleases : public ::testing::Test {
  protected:
    // A waiting release folder as a finished download leaves it.
    std::filesystem::path store(const Release& release, const std::string& folder) {
        // The folder names are arbitrary, so any subfolder of updates counts as a candidate.
        auto dir = data_.path() / "updates" / folder;
        std::filesystem::create_directories(dir);
        test::write_bytes(dir / "TarvoDriveSetup.exe", release.installer);
        write_text(dir / "manifest.json", json_of(release.manifest));
        return dir / "TarvoDriveSetup.exe";
    }
    static void write_text(const std::filesystem::path& file, const std::string& text) {
        test::write_bytes(file, test::as_vector(text));
    }
    TempFolder data_;
    ScriptedHttp http_;
};

TEST_F(StoredReleases, NewestVerifiedReleaseWins) {
    // With no updates folder there is no pending release, and this is not an error.
    EXPECT_EQ(find_pending_update(data_.path(), http_.options()).value(), std::nullopt);
    const auto older = store(make_release("0.2.0"), "a");
    const auto newer = store(make_release("0.3.0"), "b");
    store(make_release("0.1.4"), "c");  // installed already
    // 0.2.0 and 0.3.0 are both newer than the running 0.1.4, and the higher version is chosen.
    EXPECT_EQ(find_pending_update(data_.path(), http_.options()).value(), newer);

    auto bytes = test::read_bytes(newer);
    // Changes the first byte of the newest installer, so its hash no longer matches while its size
    // stays the same.
    bytes[0] ^= 0xff;
    test::write_bytes(newer, bytes);
    LogCapture log;
    // The spoiled candidate is passed over, and the next newest verified one is returned.
    EXPECT_EQ(find_pending_update(data_.path(), http_.options()).value(), older);
    EXPECT_TRUE(std::filesystem::exists(newer)) << "a failing candidate is never deleted";
    // Skipped, but not silently. (The test's temporary folder has a name the log takes for a
    // key, so only the end of the path is compared.)
    EXPECT_TRUE(log.has("WARN update: instalador em espera ") &&
                log.has("/updates/b/TarvoDriveSetup.exe ignorado: Instalador adulterado"))
        << log.all();
}

TEST_F(StoredReleases, VerificationRefusesChangedFiles) {
    const Release release = make_release("0.2.0");
    struct Case {
        const char* name;
        void (*spoil)(const std::filesystem::path& installer, const Release& release);
        const char* error;
    };
    const Case cases[] = {
        {"untouched", [](const std::filesystem::path&, const Release&) {}, nullptr},
        {"installer one byte longer",
         [](const std::filesystem::path& f, const Release& r) {
             auto bytes = r.installer;
             bytes.push_back(0);
             test::write_bytes(f, bytes);
         },
         texts::update::INSTALLER_SIZE_INVALID},
        {"installer changed in place",
         [](const std::filesystem::path& f, const Release& r) {
             auto bytes = r.installer;
             bytes.back() ^= 1;
             test::write_bytes(f, bytes);
         },
         texts::update::INSTALLER_TAMPERED},
        {"manifest of 16385 bytes",
         [](const std::filesystem::path& f, const Release& r) {
             std::string text = json_of(r.manifest);
             // One byte over MANIFEST_LIMIT is refused even though the JSON is still valid; the
             // next case shows that exactly the limit is accepted.
             text.append(MANIFEST_LIMIT + 1 - text.size(), ' ');
             write_text(f.parent_path() / "manifest.json", text);
         },
         texts::update::MANIFEST_TOO_LARGE},
        {"manifest of 16384 bytes",
         [](const std::filesystem::path& f, const Release& r) {
             std::string text = json_of(r.manifest);
             text.append(MANIFEST_LIMIT - text.size(), ' ');
             write_text(f.parent_path() / "manifest.json", text);
         },
         nullptr},
        {"manifest size changed",
         [](const std::filesystem::path& f, const Release& r) {
             Manifest m = r.manifest;
             // The size is changed without re-signing, so the signature catches it.
             m.size += 1;
             write_text(f.parent_path() / "manifest.json", json_of(m));
         },
         texts::update::SIGNATURE_INVALID},
        {"release not newer",
         [](const std::filesystem::path& f, const Release&) {
             // A consistent release of the running version: its hash and signature hold, so only
             // the version comparison refuses it.
             auto same = make_release("0.1.4");
             test::write_bytes(f, same.installer);
             write_text(f.parent_path() / "manifest.json", json_of(same.manifest));
         },
         texts::update::NOT_NEWER},
    };
    for (const auto& c : cases) {
        // The folder is rebuilt for each case and removed at the end, so no case sees another's
        // files.
        const auto installer = store(release, "r");
        c.spoil(installer, release);
        auto result = verify_installer(installer, http_.options());
        if (c.error == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().full_form();
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().short_form(), c.error) << c.name;
        }
        std::filesystem::remove_all(installer.parent_path());
    }
    // A bare file name has no parent folder in which to find manifest.json, and it is refused for
    // that reason.
    auto bare = verify_installer("TarvoDriveSetup.exe", http_.options());
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().short_form(), texts::update::INSTALLER_WITHOUT_FOLDER);
}

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    // On Windows an empty value is passed to _putenv_s, which removes the variable.
    _putenv_s(name, value.c_str());
#else
    // An empty value unsets the variable, so a variable that was absent before the test can be put
    // back as absent.
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

// Another hand-off of this process under way (or a name planted for it): the start is refused
// before anything is copied, so refused tries leave no copy of the program behind.
TEST_F(StoredReleases, ARefusedHandOffCopiesNothing) {
    const auto installer = store(make_release("0.2.0"), "a");
    TempFolder temp;
#ifdef _WIN32
    const char* temp_variable = "TMP";
#else
    const char* temp_variable = "TMPDIR";
    // Points the runtime folder at the fresh temporary folder too, so anything the hand-off would
    // create there is counted.
    set_env("XDG_RUNTIME_DIR", temp.path().string());
#endif
    // Saves the temporary-folder variable to restore it after begin_update.
    const char* saved = std::getenv(temp_variable);
    const std::string previous = saved ? saved : "";
    set_env(temp_variable, temp.path().string());
    // Creates the hand-off event for this process, so begin_update finds one already under way.
    auto under_way = UpdateEvent::create(current_process_id());
    ASSERT_TRUE(under_way.has_value());
    // Counts the folder's entries before and after begin_update; a copy of the program would add
    // one.
    const auto before = std::distance(std::filesystem::directory_iterator(temp.path()), {});
    LogCapture log;
    auto result = begin_update(installer, http_.options(),
                               {std::chrono::milliseconds(500), std::chrono::milliseconds(500)});
    const auto after = std::distance(std::filesystem::directory_iterator(temp.path()), {});
    // The environment is restored before any ASSERT, because a failing ASSERT returns at once and
    // would leave it changed for later tests.
    set_env(temp_variable, previous);
#ifndef _WIN32
    set_env("XDG_RUNTIME_DIR", "");
#endif
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full_form(), texts::update::ALREADY_RUNNING);
    EXPECT_EQ(after, before) << "an updater copy was left in the temporary folder";
    EXPECT_TRUE(log.has("ERROR update: troca recusada: Já existe uma atualização em andamento."))
        << log.all();
}

}  // namespace
}  // namespace tarvo
