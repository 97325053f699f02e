#pragma once
// What the tray shows around the status line: the menu, the tooltip and the About box.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::texts::tray {

// The status line before the controller has said anything.
inline constexpr char STARTING[] = "Tarvo Drive — iniciando…";

inline constexpr char CONNECT[] = "Conectar";
inline constexpr char OPEN_DRIVE[] = "Abrir unidade";
inline constexpr char DISCONNECT[] = "Desconectar";
inline constexpr char AUTOMATIC_UPDATES[] = "Atualizações automáticas";
inline constexpr char CHECK_UPDATES[] = "Verificar atualizações";
inline constexpr char ABOUT[] = "Sobre";
inline constexpr char EXIT[] = "Sair";

// The tooltip: the status line after the program's name, then the stuck file when there is one.
inline constexpr char TOOLTIP_PREFIX[] = "Tarvo Drive — ";
inline constexpr char STUCK_FILE_PREFIX[] = "\nArquivo parado: ";

inline std::string tooltip(std::string_view status) {
    return TOOLTIP_PREFIX + std::string(status);
}

inline std::string stuck_file_line(std::string_view file) {
    return STUCK_FILE_PREFIX + std::string(file);
}

// The About box: the program and version first, then the notices of what ships with it.
inline constexpr char ABOUT_NAME[] = "Tarvo Drive ";
inline constexpr char ABOUT_WINFSP[] =
    "WinFsp - Windows File System Proxy, Copyright (C) Bill Zissimopoulos\n"
    "https://github.com/winfsp/winfsp\n";
inline constexpr char ABOUT_RCLONE[] = "rclone — https://rclone.org\n";
inline constexpr char ABOUT_LICENSES[] =
    "Licenças e código-fonte dos componentes distribuídos: pasta licenses junto ao aplicativo.";

inline std::string about(std::string_view version) {
    std::string text = ABOUT_NAME;
    text += version;
    text += "\n\n";
    text += ABOUT_WINFSP;
    text += "\n";
    text += ABOUT_RCLONE;
    text += "\n";
    text += ABOUT_LICENSES;
    return text;
}

// Why the end of the session waits while files are open or still uploading.
inline std::string session_block_reason(std::uint64_t files_pending) {
    return "Enviando " + std::to_string(files_pending) + " arquivo(s) para o Tarvo Drive…";
}

}  // namespace tarvo::texts::tray
