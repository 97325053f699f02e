// The tray's notification under Wine with a display: the text reaches the shell's balloon with
// the product's title, and the loop keeps running without a box to close. A question's Yes/No
// box does not hold the tray either, its answer comes back as a command, and Enter gives its
// default answer.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "platform/tray.h"
#include "texts/status.h"
#include "windows/text.h"
#include "support/window_text.h"
#include "texts/app.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

constexpr ULONGLONG PATIENCE = 30000;

struct Found {
    std::wstring text;
    HWND window = nullptr;
};

// Wine shows a balloon as a visible tooltip window of its own shell; the tooltip answers
// WM_GETTEXT with the text it shows.
BOOL CALLBACK find_balloon(HWND window, LPARAM into) {
    auto& found = *reinterpret_cast<Found*>(into);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring_view(name) != L"tooltips_class32" || !IsWindowVisible(window)) return TRUE;
    wchar_t text[512] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &ignored);
    if (found.text == text) {
        found.window = window;
        return FALSE;
    }
    return TRUE;
}

HWND balloon_showing(const std::wstring& text) {
    const auto deadline = GetTickCount64() + PATIENCE;
    Found found{text};
    while (GetTickCount64() < deadline) {
        EnumWindows(find_balloon, reinterpret_cast<LPARAM>(&found));
        if (found.window) return found.window;
        Sleep(100);
    }
    return nullptr;
}

TEST(TrayNotification, ReachesTheShellsBalloonWithoutABox) {
    auto [command_sender, command_receiver] = make_channel<TrayCommand>();
    auto [event_sender, event_receiver] = make_channel<ControllerEvent>();
    const std::string text = texts::app::upload_failed("Financeiro/2024/notas.pdf",
                                                       "o servidor recusou (403 AccessDenied)");

    auto watcher = std::async(std::launch::async, [&, events = std::move(event_sender)]() mutable {
        events.send(Status{texts::status::connected('T'), true, true, false});
        events.send(Notification{text});
        HWND balloon = balloon_showing(to_wide(text).value());
        // The tray goes on: a later status still reaches it, and Quit ends it.
        events.send(Status{texts::status::connected('T'), true, true, false});
        events.send(Quit{});
        return balloon != nullptr;
    });
    auto outcome = run_tray(std::move(command_sender), std::move(event_receiver), false);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().full_form());
    EXPECT_TRUE(watcher.get()) << "no balloon showed the notification";
    EXPECT_FALSE(command_receiver.try_recv()) << "a notification sends no command";
}

// The visible box captioned "Tarvo Drive" of this process, once its texts are filled in.
HWND question_box(std::vector<std::wstring>& texts) {
    const auto deadline = GetTickCount64() + PATIENCE;
    while (GetTickCount64() < deadline) {
        for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", L"Tarvo Drive"); box;
             box = FindWindowExW(nullptr, box, L"#32770", L"Tarvo Drive")) {
            DWORD process = 0;
            GetWindowThreadProcessId(box, &process);
            if (process != GetCurrentProcessId() || !IsWindowVisible(box)) continue;
            texts.clear();
            EnumChildWindows(box, test::collect_text, reinterpret_cast<LPARAM>(&texts));
            if (!texts.empty()) return box;
        }
        Sleep(100);
    }
    return nullptr;
}

TEST(TrayQuestion, YesAndNoComeBackAsCommandsWhileTheTrayGoesOn) {
    auto [command_sender, command_receiver] = make_channel<TrayCommand>();
    auto [event_sender, event_receiver] = make_channel<ControllerEvent>();
    const std::string question =
        texts::app::refused_file_under_drive("arquivos\\notas.docx",
                                             texts::drive::REFUSED_COPY_INCOMPLETE) +
        "\n\n" + texts::app::MOVE_REFUSED_QUESTION;

    auto watcher = std::async(
        std::launch::async,
        [&, events = std::move(event_sender), commands = std::move(command_receiver)]() mutable {
            std::vector<std::string> failures;
            events.send(Status{"Desconectado", false, true, false});
            for (const int button : {IDYES, IDNO}) {
                const std::string which = button == IDYES ? "Sim" : "Não";
                events.send(Question{question});
                std::vector<std::wstring> texts;
                HWND box = question_box(texts);
                if (box == nullptr) {
                    failures.push_back(which + ": no box");
                    break;
                }
                bool text_shown = false;
                for (const auto& text : texts)
                    text_shown = text_shown || text == to_wide(question).value();
                if (!text_shown) failures.push_back(which + ": the box does not show the question");
                // With the box open the tray still shows what the controller sends.
                const std::string note = "Arquivo movido para a pasta Recuperados: " + which + ".";
                events.send(Notification{note});
                if (!balloon_showing(to_wide(note).value()))
                    failures.push_back(which + ": the box held the tray up");
                if (commands.try_recv())
                    failures.push_back(which + ": a command before the answer");
                PostMessageW(box, WM_COMMAND, button, 0);
                auto answer = commands.recv_for(std::chrono::seconds(30));
                const TrayCommand expected =
                    button == IDYES ? TrayCommand::AnswerYes : TrayCommand::AnswerNo;
                if (!answer || *answer != expected)
                    failures.push_back(which + ": wrong or no answer");
                for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
            }
            events.send(Quit{});
            return failures;
        });
    auto outcome = run_tray(std::move(command_sender), std::move(event_receiver), false);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().full_form());
    EXPECT_EQ(watcher.get(), std::vector<std::string>{});
}

// The box's default button is No unless the question says Yes: the key Enter, pressed where
// the box has put the focus, answers with it. A Yes that moves a file or leaves uploads behind
// is never given by a key meant for something else.
TEST(TrayQuestion, EnterGivesTheDefaultAnswerNoUnlessTheQuestionSaysYes) {
    auto [command_sender, command_receiver] = make_channel<TrayCommand>();
    auto [event_sender, event_receiver] = make_channel<ControllerEvent>();
    struct Case {
        Question question;
        int default_button;
        TrayCommand answer;
    };
    const std::vector<Case> cases = {
        {Question{texts::app::LEAVE_PENDING_QUESTION}, IDNO, TrayCommand::AnswerNo},
        {Question{"Mover o arquivo para a pasta Recuperados e continuar?", false}, IDNO,
         TrayCommand::AnswerNo},
        {Question{"Continuar?", true}, IDYES, TrayCommand::AnswerYes},
    };

    auto watcher = std::async(
        std::launch::async,
        [&, events = std::move(event_sender), commands = std::move(command_receiver)]() mutable {
            std::vector<std::string> failures;
            events.send(Status{"Desconectado", false, true, false});
            for (const auto& c : cases) {
                const std::string which = c.question.text;
                events.send(c.question);
                std::vector<std::wstring> texts;
                HWND box = question_box(texts);
                if (box == nullptr) {
                    failures.push_back(which + ": no box");
                    break;
                }
                // Wine's box keeps its template's DM_GETDEFID; the button's own style and the
                // focus tell which is the default.
                const LONG_PTR style =
                    GetWindowLongPtrW(GetDlgItem(box, c.default_button), GWL_STYLE);
                if ((style & BS_TYPEMASK) != BS_DEFPUSHBUTTON)
                    failures.push_back(which + ": the default button is not drawn as such");
                // Enter goes to the control the box has focused, as a key pressed there does.
                GUITHREADINFO focus{};
                focus.cbSize = sizeof focus;
                HWND target = box;
                if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &focus) &&
                    focus.hwndFocus != nullptr)
                    target = focus.hwndFocus;
                PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
                PostMessageW(target, WM_KEYUP, VK_RETURN, 0);
                auto answer = commands.recv_for(std::chrono::seconds(30));
                if (!answer)
                    failures.push_back(which + ": Enter gave no answer");
                else if (*answer != c.answer)
                    failures.push_back(which + ": Enter gave the other answer");
                for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
                if (IsWindow(box)) {
                    PostMessageW(box, WM_COMMAND, IDNO, 0);
                    failures.push_back(which + ": the box stayed open");
                }
            }
            events.send(Quit{});
            return failures;
        });
    auto outcome = run_tray(std::move(command_sender), std::move(event_receiver), false);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().full_form());
    EXPECT_EQ(watcher.get(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvo
