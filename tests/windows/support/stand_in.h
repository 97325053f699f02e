#pragma once
// The tests' rclone.exe (rclone_stand_in.cpp), run with a fresh work folder of its own: its
// records of every run and the control file that changes its behaviour live there.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../platform/support/temp_folder.h"
#include "platform/child_process.h"

namespace tarvo::test {

class StandIn {
  public:
    // rclone.exe beside the running test executable.
    static std::filesystem::path program() {
        wchar_t own[32768];
        DWORD n = GetModuleFileNameW(nullptr, own, 32768);
        return std::filesystem::path(std::wstring(own, n)).parent_path() / L"rclone.exe";
    }

    const std::filesystem::path& folder() const { return folder_.path(); }

    // A command that runs the stand-in with `arguments` and this work folder.
    ChildCommand command(std::vector<std::string> arguments) const {
        ChildCommand command;
        command.program = program();
        command.arguments = std::move(arguments);
        command.variables.emplace_back("TARVO_STAND_IN_DIR", SecretString(folder().string()));
        return command;
    }

    // Makes every child of this test process (the ones the product starts itself) use this
    // work folder; undone when the stand-in goes.
    void share_folder_with_children() {
        SetEnvironmentVariableW(L"TARVO_STAND_IN_DIR", folder().c_str());
        shared_ = true;
    }
    ~StandIn() {
        if (shared_) SetEnvironmentVariableW(L"TARVO_STAND_IN_DIR", nullptr);
    }

    // The first word of the control file: "exit-early", "never-ready", "probe-error",
    // "fsinfo-error"; empty for ordinary behaviour.
    void set_control(const std::string& word) const {
        std::ofstream(folder() / "control.txt", std::ios::trunc) << word;
    }

    // What the run with process id `id` recorded, waiting up to 30 s for it to appear.
    nlohmann::json run_record(long id) const {
        auto text = wait_for_file(folder() / ("run-" + std::to_string(id) + ".json"));
        if (text.empty()) {
            ADD_FAILURE() << "no record of run " << id;
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(text);
    }

    // Every run recorded so far.
    std::vector<nlohmann::json> all_run_records() const {
        std::vector<nlohmann::json> runs;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            auto name = entry.path().filename().string();
            if (name.starts_with("run-") && name.ends_with(".json"))
                runs.push_back(nlohmann::json::parse(read(entry.path())));
        }
        return runs;
    }

    // The process id of the child that the run `id` started in "spawn" mode; 0 when it did
    // not say within 30 s.
    unsigned long grandchild_of(long id) const {
        auto text = wait_for_file(folder() / ("child-" + std::to_string(id) + ".txt"));
        return text.empty() ? 0 : std::stoul(text);
    }

  private:
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::string wait_for_file(const std::filesystem::path& file) {
        for (int i = 0; i < 600; ++i) {
            if (std::filesystem::exists(file)) return read(file);
            Sleep(50);
        }
        return {};
    }

    TempFolder folder_;
    bool shared_ = false;
};

}  // namespace tarvo::test
