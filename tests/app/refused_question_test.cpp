/*
 * Checks the question shown when a cached file stops the drive from connecting. For each reason
 * text, the question names the file and states what is wrong, then asks whether to move the file
 * to the recovery folder. When a drive letter is known, the file is named by its path on that
 * drive. Otherwise it is named by its path under the drive, followed by the service's name. Each
 * case also checks that no name from inside the cache appears in the text.
 */
#include "app/refused_question.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/drives.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

// The file as the user knows it on the drive and under it, in the system's own form.
#ifdef _WIN32
const std::string ON_K = "K:\\arquivos\\Relatórios\\notas.docx";
const std::string UNDER_DRIVE = "arquivos\\Relatórios\\notas.docx";
#else
// Built from drive_root('K') so the expected text matches whatever root that helper gives on this
// system. Only the part under the drive is fixed text.
const std::string ON_K = (drive_root('K') / utf8_path("arquivos/Relatórios/notas.docx")).string();
const std::string UNDER_DRIVE = "arquivos/Relatórios/notas.docx";
#endif

// Every case shares the same three paths: the cache file, the path carrying the internal prefix,
// and the path the user knows under the drive. Only the reason varies. The prefix and the cache
// file's name are exactly what the later find checks must not see in the question.
RefusedCacheFile refused(const char* what_is_wrong) {
    return RefusedCacheFile{utf8_path("C:/Users/ana/AppData/Local/Tarvo/Drive/cache/0123abcd"),
                            utf8_path("tarvo{ab12}/arquivos/Relatórios/notas.docx"),
                            utf8_path("arquivos/Relatórios/notas.docx"), what_is_wrong};
}

// Covers two ways of naming the file: with letter 'K' the expected text begins with ON_K; with no
// letter it uses UNDER_DRIVE plus the service's name.
TEST(RefusedFileQuestion, NamesTheFileAsTheUserKnowsItAndWhatIsWrongThenAsks) {
    struct Case {
        const char* name;
        const char* what_is_wrong;
        std::optional<char> letter;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"on the drive", texts::drive::REFUSED_RECORD_DAMAGED, 'K',
         "O arquivo " + ON_K +
             " impede a conexão da unidade: as informações guardadas sobre ele neste computador "
             "estão danificadas.\n\nMover o arquivo para a pasta Recuperados e continuar?"},
        {"no letter known", texts::drive::REFUSED_COPY_INCOMPLETE, std::nullopt,
         "O arquivo " + UNDER_DRIVE +
             " do Tarvo Drive impede a conexão da unidade: a cópia guardada neste computador "
             "ficou incompleta, provavelmente por uma gravação interrompida.\n\nMover o arquivo "
             "para a pasta Recuperados e continuar?"},
        {"no record", texts::drive::REFUSED_RECORD_MISSING, std::nullopt,
         "O arquivo " + UNDER_DRIVE +
             " do Tarvo Drive impede a conexão da unidade: faltam as informações guardadas sobre "
             "ele neste computador.\n\nMover o arquivo para a pasta Recuperados e continuar?"},
    };
    for (const auto& c : cases) {
        // Labels any failure inside this iteration with the case name, since all cases share the
        // same assertions.
        SCOPED_TRACE(c.name);
        const std::string question = refused_file_question(refused(c.what_is_wrong), c.letter);
        EXPECT_EQ(question, c.expected);
        // Nothing of the cache's inside reaches the user, nor a word that the cache was kept
        // right before a question to move the file out of it.
        for (const char* inside : {"tarvo{ab12}", "0123abcd", "vfsMeta", "preservado"})
            EXPECT_EQ(question.find(inside), std::string::npos) << inside;
    }
}

}  // namespace
}  // namespace tarvo
