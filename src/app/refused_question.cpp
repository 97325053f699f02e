/*
 * Builds the user's question about a refused cache file: the file and what is wrong with it, a
 * blank line, then whether to move it.
 */
#include "app/refused_question.h"

#include "platform/drives.h"
#include "platform/folders.h"
#include "texts/app.h"

namespace tarvo {

std::string refused_file_question(const RefusedCacheFile& file, std::optional<char> letter) {
    // With a known letter the path is shown from that drive's root; otherwise it is shown only as
    // a path under the drive.
    const std::string sentence =
        letter
            ? texts::app::refused_file_on_drive(display_path(drive_root(*letter) / file.on_drive),
                                                file.what_is_wrong)
            : texts::app::refused_file_under_drive(display_path(file.on_drive), file.what_is_wrong);
    return sentence + "\n\n" + texts::app::MOVE_REFUSED_QUESTION;
}

}  // namespace tarvo
