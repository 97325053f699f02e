// Every text of the catalogue against the exact words the user reads. Changing a text is one
// edit in src/texts and one line here; a text changed by accident fails here first.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "texts/tray.h"
#include "texts/status.h"
#include "texts/app.h"
#include "texts/signin.h"
#include "texts/account.h"
#include "texts/drive.h"
#include "texts/bridge.h"
#include "texts/update.h"
#include "texts/system.h"
#include "texts/net.h"
#include "texts/parse.h"

namespace tarvo {
namespace {

// One checked text: the source spelling of the entry for the failure message, the value the
// catalogue produced, and the exact words the user must read.
struct Case {
    // Stringized by TEXT from the entry as written, builder arguments included, so a failing case
    // names the exact call, for example texts::status::connected('K').
    std::string_view name;
    // An owning string, so a builder's returned text and a constant alike are held as values in
    // the vector until the comparison runs.
    std::string actual;
    // Compared byte for byte, so accents, the single-character ellipsis and the dashes must match
    // in their exact UTF-8 encoding.
    std::string_view expected;
};

// Expands to two initializers, the entry's spelling and the entry itself, so {TEXT(x), "words"}
// fills name, actual and expected in that order. Parentheses around a builder call's arguments
// shield its commas, so two-argument calls still pass as one macro argument.
#define TEXT(entry) #entry, entry

// Checks every case even after a mismatch, since EXPECT_EQ records the failure and goes on. One
// run therefore lists every changed text, not just the first.
void expect_all(const std::vector<Case>& cases) {
    // std::string compares with string_view directly, and the name streamed after the check labels
    // the failing entry.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Tray menu and tooltip texts. TOOLTIP_PREFIX and ABOUT_NAME end in a space and STUCK_FILE_PREFIX
// starts with a newline, because the builders append to them: tooltip("K: — conectado") is
// TOOLTIP_PREFIX followed by its argument, and stuck_file_line puts the path after the newline and
// label.
TEST(Texts, TrayConstants) {
    // ABOUT_WINFSP and ABOUT_RCLONE both end in a newline. The about text checked in Builders is
    // ABOUT_NAME, the version and a blank line, then these two and ABOUT_LICENSES, with one more
    // newline after each except the last, which leaves blank lines between the blocks.
    expect_all({
        {TEXT(texts::tray::STARTING), "Tarvo Drive — iniciando…"},
        {TEXT(texts::tray::CONNECT), "Conectar"},
        {TEXT(texts::tray::OPEN_DRIVE), "Abrir unidade"},
        {TEXT(texts::tray::DISCONNECT), "Desconectar"},
        {TEXT(texts::tray::AUTOMATIC_UPDATES), "Atualizações automáticas"},
        {TEXT(texts::tray::CHECK_UPDATES), "Verificar atualizações"},
        {TEXT(texts::tray::ABOUT), "Sobre"},
        {TEXT(texts::tray::EXIT), "Sair"},
        {TEXT(texts::tray::TOOLTIP_PREFIX), "Tarvo Drive — "},
        {TEXT(texts::tray::STUCK_FILE_PREFIX), "\nArquivo parado: "},
        {TEXT(texts::tray::ABOUT_NAME), "Tarvo Drive "},
        {TEXT(texts::tray::ABOUT_WINFSP),
         "WinFsp - Windows File System Proxy, Copyright (C) Bill "
         "Zissimopoulos\nhttps://github.com/winfsp/winfsp\n"},
        {TEXT(texts::tray::ABOUT_RCLONE), "rclone — https://rclone.org\n"},
        {TEXT(texts::tray::ABOUT_LICENSES),
         "Licenças e código-fonte dos componentes distribuídos: pasta licenses junto ao "
         "aplicativo."},
    });
}

// Status line texts. DISCONNECTED and DISCONNECTED_CLICK_CONNECT share their first word, but the
// longer one is its own constant and not a join, so both spellings are pinned separately.
TEST(Texts, StatusConstants) {
    // WAIT, MOUNTING and CHECKING_UPDATES end in the single ellipsis character, not three dots.
    // The two UPDATE_READY texts share their start and differ only after the dash.
    expect_all({
        {TEXT(texts::status::DISCONNECTED), "Desconectado"},
        {TEXT(texts::status::DISCONNECTED_CLICK_CONNECT), "Desconectado — clique em Conectar"},
        {TEXT(texts::status::WAIT), "Aguarde…"},
        {TEXT(texts::status::FINISH_SIGN_IN), "Conclua o login no navegador"},
        {TEXT(texts::status::MOUNTING), "Montando a unidade…"},
        {TEXT(texts::status::CONNECTION_EXPIRED),
         "Sua conexão expirou. Clique em Conectar para entrar novamente."},
        {TEXT(texts::status::SERVICE_UNREACHABLE),
         "Sem conexão com o servidor. Os arquivos ficam guardados e serão enviados quando ela "
         "voltar."},
        {TEXT(texts::status::UPLOADS_FAILING),
         "Há arquivos aguardando reenvio. Verifique sua conexão."},
        {TEXT(texts::status::CHECKING_UPDATES), "Verificando atualizações…"},
        {TEXT(texts::status::UPDATE_READY_ON_REOPEN),
         "Atualização pronta — será instalada ao reabrir o Tarvo Drive"},
        {TEXT(texts::status::UPDATE_READY_USE_EXIT),
         "Atualização pronta — feche pelo menu Sair e abra o Tarvo Drive novamente"},
        {TEXT(texts::status::UP_TO_DATE), "Tarvo Drive atualizado"},
    });
}

// App dialog questions and errors. COMMAND_CHANNEL_CLOSED is lowercase with no stop, unlike its
// neighbours, matching the lowercase reasons that builders such as upload_failed place after a
// colon.
TEST(Texts, AppConstants) {
    // CONTROLLER_GONE ends with a stop while CONTROLLER_CRASHED does not. The test keeps that
    // difference, so changing either text means changing its line here.
    expect_all({
        {TEXT(texts::app::MOVE_REFUSED_QUESTION),
         "Mover o arquivo para a pasta Recuperados e continuar?"},
        {TEXT(texts::app::LEAVE_PENDING_QUESTION),
         "Há arquivos aguardando envio. Sair mesmo assim? Eles ficam guardados e serão enviados "
         "quando o Tarvo Drive abrir de novo."},
        {TEXT(texts::app::NO_CREDENTIAL), "Conexão sem credencial"},
        {TEXT(texts::app::DRIVE_NOT_CONNECTED), "A unidade não está conectada"},
        {TEXT(texts::app::FILES_PENDING_SIGN_OUT),
         "Há arquivos pendentes. Reconecte antes de sair da conta."},
        {TEXT(texts::app::SAVED_SERVER_MISMATCH),
         "Servidor da conexão salva não corresponde ao aplicativo"},
        {TEXT(texts::app::CONNECTION_ID_INVALID), "Identificação da conexão inválida"},
        {TEXT(texts::app::SESSION_IN_USE),
         "O Tarvo Drive já está aberto em outra sessão deste usuário"},
        {TEXT(texts::app::CONTROLLER_CRASHED), "A conexão terminou inesperadamente"},
        {TEXT(texts::app::CONTROLLER_GONE), "O processo de conexão não está disponível."},
        {TEXT(texts::app::COMMAND_CHANNEL_CLOSED), "o canal de comandos está fechado"},
    });
}

// Sign-in texts. CALLBACK_PAGE_INVALID and CALLBACK_INVALID differ only in the final stop, and the
// byte-exact check tells them apart by that alone.
TEST(Texts, SigninConstants) {
    // CALLBACK_CLOSED and TOKEN_REPLY_EMPTY are lowercase fragments. token_reply_status and
    // token_reply_not_json in Builders start with the same lowercase words and append the status
    // line or the content type.
    expect_all({
        {TEXT(texts::signin::DRIVE_NOT_AUTHORIZED), "Não foi possível autorizar a unidade"},
        {TEXT(texts::signin::UNEXPECTED_FILES_ENDPOINT),
         "Servidor devolveu um destino de arquivos inesperado"},
        {TEXT(texts::signin::CREDENTIAL_INCOMPLETE), "Credencial incompleta"},
        {TEXT(texts::signin::REVOKE_COMPUTER_FAILED), "Não foi possível revogar este computador"},
        {TEXT(texts::signin::END_AUTHORIZATION_FAILED), "Não foi possível encerrar a autorização"},
        {TEXT(texts::signin::CALLBACK_PAGE_INVALID), "Retorno de login inválido."},
        {TEXT(texts::signin::CALLBACK_INVALID), "Retorno de login inválido"},
        {TEXT(texts::signin::CALLBACK_PORT_MISSING), "Porta de login ausente"},
        {TEXT(texts::signin::CANCELLED), "Login cancelado"},
        {TEXT(texts::signin::TIMED_OUT),
         "Tempo de login esgotado. Clique em Conectar para tentar novamente."},
        {TEXT(texts::signin::CALLBACK_CLOSED), "o retorno do login foi encerrado"},
        {TEXT(texts::signin::CALLBACK_OPEN_FAILED),
         "Não foi possível abrir o retorno do login. Tente novamente."},
        {TEXT(texts::signin::FINISH_FAILED),
         "Não foi possível concluir o login. Tente conectar novamente."},
        {TEXT(texts::signin::NO_REFRESH), "Login sem autorização de renovação"},
        {TEXT(texts::signin::REGISTER_FAILED), "Não foi possível registrar este computador"},
        {TEXT(texts::signin::REGISTRATION_WITHOUT_ID), "Registro sem identificação"},
        {TEXT(texts::signin::SERVER_INVALID), "Servidor inválido"},
        {TEXT(texts::signin::TOKEN_REPLY_EMPTY), "resposta de token vazia"},
        {TEXT(texts::signin::SUCCESS_PAGE),
         "Login recebido. Pode fechar esta aba e voltar ao Tarvo Drive."},
        {TEXT(texts::signin::SAME_ACCOUNT_ONLY),
         "Entre com a mesma conta do Tarvo Drive. Para trocar de conta, desconecte a conta atual "
         "primeiro."},
        {TEXT(texts::signin::REVOKE_CONNECTION_FAILED),
         "Não foi possível revogar a conexão. Conecte novamente e tente sair da conta."},
        {TEXT(texts::signin::SERVER_NOT_HTTPS), "O servidor deve usar HTTPS"},
    });
}

// Account texts. CREDENTIAL_MEMBER_INVALID puts the member name between escaped double quotes, so
// the user reads it between plain quote marks, the same form the parse member builders produce.
TEST(Texts, AccountConstants) {
    // RECOVERY_FAILED joins its two clauses with a semicolon and has no final stop.
    expect_all({
        {TEXT(texts::account::CREDENTIAL_MEMBER_INVALID),
         "o membro \"credential\" não é um objeto nem null"},
        {TEXT(texts::account::RECOVERY_FAILED),
         "A conexão salva não pôde ser recuperada; os arquivos locais foram preservados"},
    });
}

// Drive texts. CACHE_NAME_UNKNOWN and CACHE_NAME_UNKNOWN_FULL_STOP differ only in the final stop.
// RECORDS_FOLDER is a folder name, not a sentence.
TEST(Texts, DriveConstants) {
    // UNKNOWN_UPLOAD_FAILURE and UPLOAD_QUEUE_ITEM_INVALID are lowercase fragments for use after a
    // colon. The cache texts with a semicolon clause match the builders in Builders, where
    // cache_incomplete("f") becomes that kind of clause followed by ": f".
    expect_all({
        {TEXT(texts::drive::RCLONE_MISSING), "rclone.exe não encontrado. Reinstale o Tarvo Drive."},
        {TEXT(texts::drive::NOT_STARTED),
         "A unidade não iniciou. Consulte rclone.log na pasta do Tarvo Drive."},
        {TEXT(texts::drive::TOO_SLOW),
         "A montagem demorou demais. Verifique a conexão e a instalação do WinFsp."},
        {TEXT(texts::drive::INTERRUPTED),
         "A unidade foi interrompida. Clique em Conectar para restaurá-la."},
        {TEXT(texts::drive::FILES_UNREACHABLE),
         "Não foi possível acessar seus arquivos. Verifique a conexão ou entre novamente."},
        {TEXT(texts::drive::FILES_STILL_OPEN),
         "Há arquivos abertos ou aguardando envio. Feche os arquivos e aguarde antes de sair."},
        {TEXT(texts::drive::RC_UNANSWERED), "Não foi possível consultar a unidade"},
        {TEXT(texts::drive::UNKNOWN_UPLOAD_FAILURE), "motivo desconhecido"},
        {TEXT(texts::drive::START_FAILED), "Não foi possível iniciar a unidade"},
        {TEXT(texts::drive::CREDENTIAL_REFUSED), "O servidor recusou a credencial da conexão"},
        {TEXT(texts::drive::PENDING_AFTER_EXIT),
         "Há arquivos pendentes. Reconecte para concluir o envio."},
        {TEXT(texts::drive::PENDING_AFTER_STOP),
         "Restaram arquivos pendentes. Reconecte para concluir o envio."},
        {TEXT(texts::drive::STILL_STOPPING),
         "A unidade ainda está sendo encerrada. Aguarde e tente novamente."},
        {TEXT(texts::drive::STOP_TOO_SLOW), "A unidade não encerrou a tempo."},
        {TEXT(texts::drive::PENDING_CHECK_FAILED),
         "Não foi possível verificar arquivos pendentes; o cache foi preservado"},
        {TEXT(texts::drive::UPLOAD_QUEUE_ITEM_INVALID), "item da fila de envio não é um objeto"},
        {TEXT(texts::drive::DRIVES_UNKNOWN), "Não foi possível consultar as unidades do Windows"},
        {TEXT(texts::drive::NO_FREE_LETTER), "Não há letra de unidade disponível"},
        {TEXT(texts::drive::RECOVERY_INTERRUPTED),
         "A recuperação foi interrompida; o cache foi preservado."},
        {TEXT(texts::drive::RECOVERY_STILL_MOUNTED), "A montagem de recuperação ainda está ativa."},
        {TEXT(texts::drive::RECOVERY_STILL_PENDING),
         "A recuperação ainda tem arquivos pendentes. Verifique a conexão e tente novamente; o "
         "cache foi preservado."},
        {TEXT(texts::drive::CACHE_RANGE_INVALID), "Intervalo de cache inválido"},
        {TEXT(texts::drive::MIGRATION_INVALID), "Migração de cache inválida."},
        {TEXT(texts::drive::RCLONE_CACHE_NAME_INVALID),
         "Nome de cache retornado pelo rclone é inválido."},
        {TEXT(texts::drive::CACHE_NAME_INVALID), "Nome de cache inválido"},
        {TEXT(texts::drive::CACHE_LAYOUT_UNEXPECTED),
         "Estrutura de cache inesperada; arquivos preservados."},
        {TEXT(texts::drive::CACHE_PAIR_INCOMPLETE),
         "Par de cache incompleto; arquivos preservados."},
        {TEXT(texts::drive::CACHE_NAME_UNKNOWN), "Não foi possível identificar o cache da unidade"},
        {TEXT(texts::drive::CACHE_NAME_UNKNOWN_FULL_STOP),
         "Não foi possível identificar o cache da unidade."},
        {TEXT(texts::drive::RECORDS_FOLDER), "Metadados do cache"},
    });
}

// Bridge texts, all lowercase and without a final stop. BODY_SHORT here is a different text from
// texts::net::BODY_SHORT, so the namespace decides which words appear.
TEST(Texts, BridgeConstants) {
    // The bridge builders in Builders keep the same form: part_refused appends the status after a
    // colon, server_refused and server_error put it in parentheses, and start_failed puts a fixed
    // label and a colon before its reason.
    expect_all({
        {TEXT(texts::bridge::NATIVE_UPLOAD_REPLY_INVALID), "resposta do envio nativo inválida"},
        {TEXT(texts::bridge::URLS_MEMBER_INVALID), "o membro \"urls\" não é uma lista de textos"},
        {TEXT(texts::bridge::RCLONE_UPLOAD_UNREADABLE), "não foi possível ler o envio do rclone"},
        {TEXT(texts::bridge::BUCKET_ANSWERED_EARLY),
         "o bucket respondeu antes de receber a parte inteira"},
        {TEXT(texts::bridge::RCLONE_GAVE_UP), "o rclone desistiu do pedido"},
        {TEXT(texts::bridge::BODY_SHORT), "o corpo terminou antes do tamanho declarado"},
        {TEXT(texts::bridge::RCLONE_REQUEST_UNREADABLE), "não foi possível ler o pedido do rclone"},
        {TEXT(texts::bridge::NO_RANDOM), "sem fonte de aleatoriedade"},
        {TEXT(texts::bridge::NO_PORT), "tradutor do Drive sem porta TCP"},
        {TEXT(texts::bridge::REQUEST_NOT_SERVED), "não foi possível atender um pedido"},
        {TEXT(texts::bridge::NO_THREAD), "sem recursos para uma nova thread"},
        {TEXT(texts::bridge::SERVER_UNREACHABLE), "falha na comunicação com o servidor"},
    });
}

// Update texts. PREPARE_FAILED and PREPARE_FAILED_FULL_STOP differ only in the final stop, while
// PREPARE_SIGNAL_FAILED uses other words. PROCESS_INVALID and UPDATE_PROCESS_INVALID are also
// separate texts.
TEST(Texts, UpdateConstants) {
    // UNKNOWN_ERROR alone is lowercase, fitting after a colon. In Builders, update_refused and
    // update_failed take an update text such as "Instalador adulterado" or "Processo inválido."
    // and keep its own punctuation, adding none.
    expect_all({
        {TEXT(texts::update::CHECK_INTERRUPTED), "Verificação interrompida"},
        {TEXT(texts::update::SERVER_UNREACHABLE),
         "Não foi possível acessar o servidor de atualizações"},
        {TEXT(texts::update::SERVER_INVALID), "Servidor de atualização inválido"},
        {TEXT(texts::update::INSTALLER_TOO_LARGE), "Instalador excede o tamanho assinado"},
        {TEXT(texts::update::INSTALLER_INCOMPLETE), "Instalador incompleto ou adulterado"},
        {TEXT(texts::update::PREPARE_FAILED), "Não foi possível preparar a atualização"},
        {TEXT(texts::update::INSTALLER_WITHOUT_FOLDER), "Instalador sem pasta"},
        {TEXT(texts::update::MANIFEST_TOO_LARGE), "Manifesto de atualização muito grande"},
        {TEXT(texts::update::NOT_NEWER), "Atualização não é mais recente"},
        {TEXT(texts::update::INSTALLER_SIZE_INVALID), "Tamanho do instalador inválido"},
        {TEXT(texts::update::INSTALLER_TAMPERED), "Instalador adulterado"},
        {TEXT(texts::update::CHECK_FAILED), "Falha ao consultar atualização"},
        {TEXT(texts::update::DOWNLOAD_FAILED), "Falha ao baixar atualização"},
        {TEXT(texts::update::DOWNLOAD_SIZE_UNEXPECTED), "Tamanho do download inesperado"},
        {TEXT(texts::update::REOPEN_FAILED),
         "Não foi possível reabrir o Tarvo Drive. Abra-o pelo menu Iniciar."},
        {TEXT(texts::update::ALREADY_RUNNING), "Já existe uma atualização em andamento."},
        {TEXT(texts::update::PREPARE_FAILED_FULL_STOP), "Não foi possível preparar a atualização."},
        {TEXT(texts::update::INSTALLER_START_FAILED),
         "Não foi possível iniciar o instalador da atualização."},
        {TEXT(texts::update::NOT_READY),
         "A atualização não ficou pronta. O aplicativo continua aberto."},
        {TEXT(texts::update::ARGUMENTS_INVALID), "Argumentos da atualização inválidos."},
        {TEXT(texts::update::PROCESS_INVALID), "Processo inválido."},
        {TEXT(texts::update::UPDATE_PROCESS_INVALID), "Processo da atualização inválido."},
        {TEXT(texts::update::ORIGINAL_UNAVAILABLE), "O aplicativo original não está disponível."},
        {TEXT(texts::update::ORIGINAL_UNCONFIRMED),
         "Não foi possível confirmar o aplicativo original."},
        {TEXT(texts::update::ORIGINAL_MISMATCH),
         "O processo original não corresponde ao aplicativo."},
        {TEXT(texts::update::REQUEST_EXPIRED), "A solicitação de atualização expirou."},
        {TEXT(texts::update::PREPARE_SIGNAL_FAILED), "Falha ao preparar a atualização."},
        {TEXT(texts::update::APP_DID_NOT_EXIT),
         "O aplicativo não encerrou. A atualização foi adiada."},
        {TEXT(texts::update::CANCELLED), "A atualização foi cancelada ou não pôde iniciar."},
        {TEXT(texts::update::UNKNOWN_ERROR), "erro desconhecido"},
        {TEXT(texts::update::NO_PROCESS), "O instalador não retornou um processo."},
        {TEXT(texts::update::STILL_RUNNING),
         "O instalador ainda não terminou. Aguarde antes de tentar novamente."},
        {TEXT(texts::update::RESULT_UNKNOWN),
         "Não foi possível verificar o resultado da atualização."},
        {TEXT(texts::update::VERSION_INVALID), "Versão inválida"},
        {TEXT(texts::update::HASH_INVALID), "Hash inválido"},
        {TEXT(texts::update::SIGNATURE_INVALID), "Assinatura da atualização inválida"},
    });
}

TEST(Texts, SystemConstants) {
    // PATH_UNREACHABLE ends in a space so a path can follow it directly.
    // RECOVERED_FOLDER_IN_DOCUMENTS uses an en dash where the tray and status texts use an em
    // dash, and the byte-exact check keeps the two apart. KEY_DAMAGED and CONFIG_FOLDER_UNKNOWN
    // are lowercase fragments.
    expect_all({
        {TEXT(texts::system::TEXT_HAS_NUL), "Texto contém caractere nulo."},
        {TEXT(texts::system::SUPERVISE_FAILED), "Não foi possível supervisionar a unidade."},
        {TEXT(texts::system::SUPERVISE_SETUP_FAILED),
         "Não foi possível configurar a supervisão da unidade."},
        {TEXT(texts::system::SUPERVISE_BIND_FAILED),
         "Não foi possível vincular a unidade ao aplicativo."},
        {TEXT(texts::system::ACTIVATE_FAILED), "Não foi possível ativar o aplicativo."},
        {TEXT(texts::system::SHOW_FAILED), "Não foi possível exibir o aplicativo."},
        {TEXT(texts::system::PROTECT_FAILED),
         "Não foi possível proteger ou recuperar a credencial do Windows."},
        {TEXT(texts::system::CREDENTIAL_TOO_LARGE), "Credencial grande demais."},
        {TEXT(texts::system::CONFIG_FOLDER_UNKNOWN),
         "pasta de configuração do usuário desconhecida"},
        {TEXT(texts::system::KEY_DAMAGED), "chave de proteção danificada"},
        {TEXT(texts::system::PROTECTED_DATA_INCOMPLETE), "dados protegidos incompletos"},
        {TEXT(texts::system::PROFILE_UNAVAILABLE), "Perfil do Windows indisponível"},
        {TEXT(texts::system::DOCUMENTS_UNAVAILABLE), "Pasta Documentos indisponível"},
        {TEXT(texts::system::SYSTEM_ERROR), "Erro do sistema"},
        {TEXT(texts::system::ICON_FAILED),
         "Não foi possível criar o ícone na área de notificação."},
        {TEXT(texts::system::ICON_REFUSED), "o sistema recusou o ícone"},
        {TEXT(texts::system::INTERFACE_FAILED), "Falha na interface do Windows."},
        {TEXT(texts::system::ACTIVATION_FAILED), "Falha ao receber ativação do aplicativo."},
        {TEXT(texts::system::INTERFACE_REGISTER_FAILED), "Não foi possível registrar a interface."},
        {TEXT(texts::system::INTERFACE_START_FAILED),
         "Não foi possível iniciar a interface do Tarvo Drive."},
        {TEXT(texts::system::AUTOSTART_FAILED),
         "Não foi possível atualizar a inicialização automática."},
        {TEXT(texts::system::PATH_UNREACHABLE), "Não foi possível acessar o caminho "},
        {TEXT(texts::system::RECOVERED_FOLDER_IN_DOCUMENTS), "Tarvo Drive – Recuperados"},
        {TEXT(texts::system::RECOVERED_FOLDER), "Recuperados"},
    });
}

// Network texts, with mixed capitals: the URL and certificate texts start with a capital, while
// CLIENT_IDLE and the exchange and response texts are lowercase fragments. URL_UNSUPPORTED is the
// bare form of url_unsupported in Builders, which adds ": " and the rejected scheme, for example
// "ftp:".
TEST(Texts, NetConstants) {
    // BODY_SHORT and BODY_LONG cover a request body that ends before, or runs past, its declared
    // length. response_body_too_short and response_body_too_long in Builders also state the
    // declared length in bytes, for example 10.
    expect_all({
        {TEXT(texts::net::HTTP_START_FAILED), "Falha ao iniciar HTTP"},
        {TEXT(texts::net::CERTIFICATE_UNTRUSTED), "Certificado do servidor não confiável"},
        {TEXT(texts::net::ROOT_CERTIFICATE_INVALID), "Certificado raiz inválido"},
        {TEXT(texts::net::CHAIN_BUILD_FAILED),
         "Falha ao montar a cadeia de certificados do servidor"},
        {TEXT(texts::net::CHAIN_CHECK_FAILED),
         "Falha ao verificar a cadeia de certificados do servidor"},
        {TEXT(texts::net::CHAIN_EMPTY), "Cadeia de certificados vazia"},
        {TEXT(texts::net::CERTIFICATE_INVALID), "Certificado inválido"},
        {TEXT(texts::net::PROXY_CREDENTIALS_INVALID), "Proxy com credenciais inválidas"},
        {TEXT(texts::net::URL_INVALID), "URL inválida"},
        {TEXT(texts::net::BODY_TOO_LARGE), "Corpo da requisição grande demais"},
        {TEXT(texts::net::BODY_SHORT),
         "O corpo da requisição terminou antes do comprimento declarado"},
        {TEXT(texts::net::BODY_LONG), "O corpo da requisição passou do comprimento declarado"},
        {TEXT(texts::net::NO_STATUS), "Resposta HTTP sem status válido"},
        {TEXT(texts::net::REDIRECT_INVALID), "Redirecionamento inválido"},
        {TEXT(texts::net::REDIRECT_BODY_AGAIN),
         "O redirecionamento pede de novo um corpo que já foi enviado"},
        {TEXT(texts::net::CA_SETUP_FAILED), "Falha ao preparar as autoridades certificadoras"},
        {TEXT(texts::net::NO_CA), "Nenhuma autoridade certificadora para verificar o servidor"},
        {TEXT(texts::net::REQUEST_SETUP_FAILED), "Falha ao configurar a requisição HTTP"},
        {TEXT(texts::net::REQUEST_START_FAILED), "Falha ao iniciar a requisição HTTP"},
        {TEXT(texts::net::OPENSSL_MISMATCH),
         "A biblioteca HTTP do sistema não usa o OpenSSL esperado"},
        {TEXT(texts::net::RESPONSE_REASON_INVALID), "frase de estado inválida na resposta"},
        {TEXT(texts::net::CLIENT_IDLE),
         "o cliente ficou tempo demais sem receber nem enviar dados"},
        {TEXT(texts::net::SERVER_ENDED_EXCHANGE), "o servidor encerrou a troca antes do fim"},
        {TEXT(texts::net::CLIENT_CONNECTION_FAILED), "a conexão com o cliente falhou"},
        {TEXT(texts::net::INVALID_REQUEST_HAS_NO_BODY), "a requisição inválida não tem corpo"},
        {TEXT(texts::net::EXCHANGE_OVER), "a troca já terminou"},
        {TEXT(texts::net::NO_ROOM_FOR_BODY), "nenhum espaço para ler o corpo da requisição"},
        {TEXT(texts::net::CLIENT_CONNECTION_BROKEN), "a conexão com o cliente já falhou"},
        {TEXT(texts::net::REQUEST_BODY_FAILED), "o corpo da requisição já falhou"},
        {TEXT(texts::net::RESPONSE_BEFORE_BODY),
         "a resposta começou antes de o corpo ser pedido ao cliente"},
        {TEXT(texts::net::REQUEST_BODY_UNREADABLE), "não foi possível ler o corpo da requisição"},
        {TEXT(texts::net::RESPONSE_STARTED), "a resposta já começou"},
        {TEXT(texts::net::RESPONSE_BODY_BEFORE_HEAD),
         "o corpo da resposta veio antes do cabeçalho"},
        {TEXT(texts::net::RESPONSE_FINISHED), "a resposta já terminou"},
        {TEXT(texts::net::RESPONSE_WITHOUT_BODY), "esta resposta não leva corpo"},
        {TEXT(texts::net::RESPONSE_NOT_STARTED), "a resposta ainda não começou"},
        {TEXT(texts::net::RESPONSE_INCOMPLETE),
         "a resposta ficou incompleta e a conexão foi fechada"},
        {TEXT(texts::net::LOCAL_SERVER_START_FAILED), "não foi possível iniciar o servidor local"},
        {TEXT(texts::net::PEM_WITHOUT_END), "Certificado PEM sem fim"},
        {TEXT(texts::net::PEM_INVALID), "Certificado PEM inválido"},
        {TEXT(texts::net::URL_BAD_CHARACTERS), "URL com caracteres inválidos"},
        {TEXT(texts::net::URL_WITH_CREDENTIALS), "URL com credenciais não suportada"},
        {TEXT(texts::net::URL_IPV6_INVALID), "URL com endereço IPv6 inválido"},
        {TEXT(texts::net::URL_PORT_INVALID), "URL com porta inválida"},
        {TEXT(texts::net::URL_WITHOUT_SERVER), "URL sem servidor"},
        {TEXT(texts::net::ABANDONED), "Requisição abandonada"},
        {TEXT(texts::net::URL_UNSUPPORTED), "URL não suportada (apenas http e https)"},
    });
}

// Parsing texts, mostly lowercase fragments. at_byte in Builders appends " no byte" and the
// offset, so "valor inválido" at byte 7 reads "valor inválido no byte 7".
TEST(Texts, ParseConstants) {
    // JSON_COLON_EXPECTED and the two comma texts escape their quote marks, and the Unicode escape
    // texts escape the backslash, so the user reads a single backslash before the u.
    // PORT_ABOVE_LIMIT names 65535, the highest TCP port. ONLY_HTTP is the only entry here that
    // ends with a stop.
    expect_all({
        {TEXT(texts::parse::JSON_INVALID), "JSON inválido"},
        {TEXT(texts::parse::JSON_NOT_OBJECT), "o valor JSON não é um objeto"},
        {TEXT(texts::parse::JSON_NOT_WRITTEN), "JSON não pôde ser escrito"},
        {TEXT(texts::parse::ADDRESS_INVALID), "Endereço inválido"},
        {TEXT(texts::parse::ADDRESS_UNSUPPORTED), "Endereço não suportado"},
        {TEXT(texts::parse::ONLY_HTTP), "só http e https."},
        {TEXT(texts::parse::SCHEME_MISSING), "falta o esquema (http:// ou https://)"},
        {TEXT(texts::parse::HOST_MISSING_AFTER_CREDENTIALS), "falta o host depois das credenciais"},
        {TEXT(texts::parse::HOST_MISSING), "falta o host"},
        {TEXT(texts::parse::PORT_ABOVE_LIMIT), "porta acima de 65535"},
        {TEXT(texts::parse::PORT_INVALID), "porta inválida"},
        {TEXT(texts::parse::BASE64_LENGTH_INVALID), "base64 com comprimento inválido"},
        {TEXT(texts::parse::HEX_ODD_DIGITS), "hexadecimal com número ímpar de dígitos"},
        {TEXT(texts::parse::HEX_CHARACTER_INVALID), "hexadecimal com caractere inválido"},
        {TEXT(texts::parse::JSON_TRAILING_TEXT), "texto depois do valor"},
        {TEXT(texts::parse::JSON_UNEXPECTED_END), "fim inesperado"},
        {TEXT(texts::parse::JSON_VALUE_INVALID), "valor inválido"},
        {TEXT(texts::parse::JSON_TOO_DEEP), "aninhamento profundo demais"},
        {TEXT(texts::parse::JSON_MEMBER_NAME_EXPECTED), "nome de membro esperado"},
        {TEXT(texts::parse::JSON_COLON_EXPECTED), "\":\" esperado"},
        {TEXT(texts::parse::JSON_COMMA_OR_BRACE_EXPECTED), "\",\" ou \"}\" esperado"},
        {TEXT(texts::parse::JSON_COMMA_OR_BRACKET_EXPECTED), "\",\" ou \"]\" esperado"},
        {TEXT(texts::parse::JSON_UNICODE_ESCAPE_INCOMPLETE), "escape \\u incompleto"},
        {TEXT(texts::parse::JSON_UNICODE_ESCAPE_INVALID), "escape \\u inválido"},
        {TEXT(texts::parse::UTF8_INVALID), "UTF-8 inválido"},
        {TEXT(texts::parse::UTF8_INCOMPLETE), "UTF-8 incompleto"},
        {TEXT(texts::parse::JSON_TEXT_UNTERMINATED), "texto sem fim"},
        {TEXT(texts::parse::JSON_CONTROL_CHARACTER), "caractere de controle num texto"},
        {TEXT(texts::parse::JSON_LONE_SURROGATE), "surrogate isolado"},
        {TEXT(texts::parse::JSON_ESCAPE_INVALID), "escape inválido"},
        {TEXT(texts::parse::NUMBER_INVALID), "número inválido"},
        {TEXT(texts::parse::NUMBER_OUT_OF_RANGE), "número fora do alcance"},
        {TEXT(texts::parse::OUT_OF_MEMORY), "memória insuficiente"},
        {TEXT(texts::parse::IPV4_TOO_MANY_PARTS), "endereço IPv4 com partes demais"},
        {TEXT(texts::parse::IPV4_PART_NOT_NUMERIC), "endereço IPv4 com parte não numérica"},
        {TEXT(texts::parse::IPV4_PART_ABOVE_255), "endereço IPv4 com parte acima de 255"},
        {TEXT(texts::parse::IPV4_OUT_OF_RANGE), "endereço IPv4 fora do intervalo"},
        {TEXT(texts::parse::IPV6_BAD_LEADING_COMPRESSION), "IPv6 começa com compressão incorreta"},
        {TEXT(texts::parse::IPV6_TOO_MANY_PARTS), "IPv6 com partes demais"},
        {TEXT(texts::parse::IPV6_TWO_COMPRESSIONS), "IPv6 com mais de uma compressão"},
        {TEXT(texts::parse::IPV6_IPV4_INVALID), "IPv4 dentro de IPv6 inválido"},
        {TEXT(texts::parse::IPV6_IPV4_TOO_MANY_PARTS), "IPv4 dentro de IPv6 com partes demais"},
        {TEXT(texts::parse::IPV6_IPV4_OUT_OF_RANGE), "IPv4 dentro de IPv6 fora do intervalo"},
        {TEXT(texts::parse::IPV6_IPV4_TOO_FEW_PARTS), "IPv4 dentro de IPv6 com partes de menos"},
        {TEXT(texts::parse::IPV6_ENDS_IN_COLON), "IPv6 termina em dois-pontos"},
        {TEXT(texts::parse::IPV6_CHARACTER_INVALID), "IPv6 com caractere inválido"},
        {TEXT(texts::parse::IPV6_TOO_FEW_PARTS), "IPv6 com partes de menos"},
        {TEXT(texts::parse::IPV6_UNCLOSED), "IPv6 sem o colchete de fechamento"},
        {TEXT(texts::parse::DOMAIN_FORBIDDEN_CHARACTER), "nome de domínio com caractere proibido"},
        {TEXT(texts::parse::PUNYCODE_LABEL_TOO_LONG), "rótulo longo demais para Punycode"},
        {TEXT(texts::parse::PUNYCODE_INVALID), "Punycode inválido"},
        {TEXT(texts::parse::DOMAIN_UTF8_INVALID), "nome de domínio com UTF-8 inválido"},
        {TEXT(texts::parse::PUNYCODE_LABEL_EMPTY), "rótulo Punycode vazio"},
        {TEXT(texts::parse::PUNYCODE_LABEL_UNSUPPORTED),
         "rótulo Punycode com caracteres fora do conjunto suportado"},
        {TEXT(texts::parse::PUNYCODE_NOT_CANONICAL), "rótulo Punycode em forma não canônica"},
        {TEXT(texts::parse::PUNYCODE_NOT_ASCII), "rótulo Punycode com caracteres não ASCII"},
        {TEXT(texts::parse::DOMAIN_EMPTY), "nome de domínio vazio"},
        {TEXT(texts::parse::DOMAIN_CHARACTERS_UNSUPPORTED),
         "nome de domínio com caracteres fora do conjunto suportado (ASCII, latim, grego, "
         "cirílico, CJK e kana)"},
    });
}

// Pieced texts, each with sample arguments.
TEST(Texts, Builders) {
    // Edge cases: uploading('K', 18446744073709551615ull), the largest 64-bit unsigned value,
    // prints all twenty digits. start_failed(-2) keeps the sign, not_completed(3221225477u) prints
    // a value above the signed 32-bit range as unsigned, and files_moved switches to the plural
    // form for 2. number_too_large gets 2^32, one past the 32-bit maximum. member_unknown_expected
    // quotes its first argument itself, while the other member builders receive names already
    // quoted.
    expect_all({
        {TEXT(texts::tray::tooltip("K: — conectado")), "Tarvo Drive — K: — conectado"},
        {TEXT(texts::tray::stuck_file_line("a/b.txt")), "\nArquivo parado: a/b.txt"},
        {TEXT(texts::tray::about("1.2.3")),
         "Tarvo Drive 1.2.3\n\n"
         "WinFsp - Windows File System Proxy, Copyright (C) Bill Zissimopoulos\n"
         "https://github.com/winfsp/winfsp\n"
         "\n"
         "rclone — https://rclone.org\n"
         "\n"
         "Licenças e código-fonte dos componentes distribuídos: pasta licenses junto ao "
         "aplicativo."},
        {TEXT(texts::tray::session_block_reason(3)), "Enviando 3 arquivo(s) para o Tarvo Drive…"},
        {TEXT(texts::status::connected('K')), "K: — conectado"},
        {TEXT(texts::status::uploading('L', 1)), "L: — enviando 1 arquivo(s)"},
        {TEXT(texts::status::uploading('K', 18446744073709551615ull)),
         "K: — enviando 18446744073709551615 arquivo(s)"},
        {TEXT(texts::status::update_unavailable("Falha ao consultar atualização")),
         "Atualização indisponível: Falha ao consultar atualização"},
        {TEXT(texts::app::refused_file_on_drive("K:\\arquivos\\notas.docx",
                                                texts::drive::REFUSED_RECORD_MISSING)),
         "O arquivo K:\\arquivos\\notas.docx impede a conexão da unidade: faltam as "
         "informações guardadas sobre ele neste computador."},
        {TEXT(texts::app::refused_file_under_drive("arquivos\\notas.docx",
                                                   texts::drive::REFUSED_COPY_INCOMPLETE)),
         "O arquivo arquivos\\notas.docx do Tarvo Drive impede a conexão da unidade: a cópia "
         "guardada neste computador ficou incompleta, provavelmente por uma gravação "
         "interrompida."},
        {TEXT(texts::drive::REFUSED_RECORD_DAMAGED),
         "as informações guardadas sobre ele neste computador estão danificadas"},
        {TEXT(texts::app::files_moved(1, "C:\\Recuperados\\x")),
         "Arquivo movido para a pasta Recuperados: C:\\Recuperados\\x."},
        {TEXT(texts::app::files_moved(2, "/r")),
         "2 arquivos movidos para a pasta Recuperados: /r."},
        {TEXT(texts::app::upload_failed("a.txt", "o servidor recusou (403 AccessDenied)")),
         "Não foi possível enviar a.txt: o servidor recusou (403 AccessDenied)."},
        {TEXT(texts::app::update_refused("Instalador adulterado")),
         "Atualização recusada: Instalador adulterado"},
        {TEXT(texts::app::update_failed("Processo inválido.")),
         "Não foi possível atualizar: Processo inválido."},
        {TEXT(texts::signin::token_reply_status("500 Internal Server Error")),
         "resposta de token com estado 500 Internal Server Error"},
        {TEXT(texts::signin::token_reply_not_json("text/html")),
         "resposta de token que não é JSON: text/html"},
        {TEXT(texts::drive::recovery_folder_exists("/d/recovery-7")),
         "A pasta de recuperação já existe; os arquivos foram preservados: /d/recovery-7"},
        {TEXT(texts::drive::cache_size_differs("f")),
         "Tamanho do cache divergiu; arquivo preservado: f"},
        {TEXT(texts::drive::cache_incomplete("f")), "Cache incompleto; arquivo preservado: f"},
        {TEXT(texts::drive::write_interrupted("f")),
         "Gravação interrompida; recupere o arquivo preservado em f"},
        {TEXT(texts::drive::cache_without_fingerprint("f")), "Cache sem identificação: f"},
        {TEXT(texts::drive::cache_link("f")), "O cache contém um link inesperado: f"},
        {TEXT(texts::drive::metadata_invalid("f")),
         "Metadados inválidos; o cache foi preservado: f"},
        {TEXT(texts::drive::metadata_dates_invalid("f")), "Metadados de data inválidos: f"},
        {TEXT(texts::drive::file_without_metadata("f")),
         "Arquivo sem metadados; cache preservado: f"},
        {TEXT(texts::drive::journal_unreadable("j")),
         "Registro de migração do cache ilegível; o cache foi preservado: j"},
        {TEXT(texts::drive::cache_conflict("c")), "Conflito de cache; arquivos preservados em c"},
        {TEXT(texts::drive::caches_conflicting("c")),
         "Há caches conflitantes; os arquivos foram preservados em c"},
        {TEXT(texts::drive::unexpected_cache_path("p")),
         "Caminho inesperado no cache; nada foi movido: p"},
        {TEXT(texts::drive::recovered_name_taken("p")),
         "Já existe um arquivo com esse nome na pasta Recuperados; nada foi movido: p"},
        {TEXT(texts::drive::move_failed("p")),
         "Não foi possível mover o arquivo para a pasta Recuperados; o cache foi preservado: p"},
        {TEXT(texts::drive::refused_file_gone("p")),
         "O arquivo recusado não está mais no cache: p"},
        {TEXT(texts::bridge::part_refused("403 Forbidden")),
         "o bucket recusou a parte: 403 Forbidden"},
        {TEXT(texts::bridge::method_invalid("G T")), "método HTTP inválido: G T"},
        {TEXT(texts::bridge::start_failed("sem porta")), "tradutor do Drive: sem porta"},
        {TEXT(texts::bridge::server_error("503 SlowDown")), "erro no servidor (503 SlowDown)"},
        {TEXT(texts::bridge::server_refused("403")), "o servidor recusou (403)"},
        {TEXT(texts::update::switch_event_failed(5)),
         "Não foi possível preparar a troca de versão: 5."},
        {TEXT(texts::update::start_failed(-2)),
         "Não foi possível iniciar a atualização (código -2)."},
        {TEXT(texts::update::not_completed(3221225477u)),
         "A atualização não foi concluída (código 3221225477)."},
        {TEXT(texts::system::session_lock_failed("Acesso negado. (os error 5)")),
         "Não foi possível proteger a sessão: Acesso negado. (os error 5)"},
        {TEXT(texts::system::environment_name_invalid("A=B")),
         "Nome de variável de ambiente inválido: A=B"},
        {TEXT(texts::system::shell_open_failed(2)),
         "O Windows não conseguiu abrir o navegador ou a pasta (código 2)."},
        {TEXT(texts::net::too_many_redirects(5)), "Redirecionamentos demais: mais de 5"},
        {TEXT(texts::net::server_silent("30 s")), "O servidor ficou sem responder por 30 s"},
        {TEXT(texts::net::method_invalid("G T")), "Método HTTP inválido: G T"},
        {TEXT(texts::net::header_name_invalid("a b")), "Nome de cabeçalho HTTP inválido: a b"},
        {TEXT(texts::net::header_value_invalid("X-A")), "Valor de cabeçalho HTTP inválido em X-A"},
        {TEXT(texts::net::reply_too_large(1024)), "Resposta HTTP maior que o limite de 1024 bytes"},
        {TEXT(texts::net::url_unsupported("ftp:")),
         "URL não suportada (apenas http e https): ftp:"},
        {TEXT(texts::net::proxy_unsupported("socks5://p:1")),
         "Proxy não suportado (apenas http://): socks5://p:1"},
        {TEXT(texts::net::proxy_invalid("p:")), "Proxy inválido: p:"},
        {TEXT(texts::net::proxy_port_invalid("p:x")), "Proxy com porta inválida: p:x"},
        {TEXT(texts::net::response_status_invalid(99)),
         "código de estado inválido na resposta: 99"},
        {TEXT(texts::net::response_header_name_invalid("a b")),
         "nome de cabeçalho inválido na resposta: \"a b\""},
        {TEXT(texts::net::response_header_value_invalid("X-A")),
         "valor inválido no cabeçalho \"X-A\" da resposta"},
        {TEXT(texts::net::response_header_reserved("Connection")),
         "o cabeçalho \"Connection\" da resposta é do próprio servidor"},
        {TEXT(texts::net::chunked_body_too_large(64)),
         "o corpo em partes da requisição passa do limite de 64 bytes"},
        {TEXT(texts::net::response_body_too_long(10)),
         "o corpo da resposta passa do comprimento declarado de 10 bytes"},
        {TEXT(texts::net::response_body_too_short(10)),
         "o corpo da resposta ficou mais curto que o comprimento declarado de 10 bytes"},
        {TEXT(texts::net::listen_failed(8787)), "não foi possível escutar em 127.0.0.1:8787"},
        {TEXT(texts::parse::number_too_large(32, "4294967296")),
         "número grande demais para 32 bits: 4294967296"},
        {TEXT(texts::parse::number_invalid("x1")), "número inválido: x1"},
        {TEXT(texts::parse::member_unknown_expected("extra", "\"version\", \"size\"")),
         "membro desconhecido: \"extra\"; esperados: \"version\", \"size\""},
        {TEXT(texts::parse::member_repeated("\"a\"")), "membro repetido: \"a\""},
        {TEXT(texts::parse::member_missing("\"a\"")), "membro ausente: \"a\""},
        {TEXT(texts::parse::member_unknown("\"a\"")), "membro desconhecido: \"a\""},
        {TEXT(texts::parse::member_not_text("\"a\"")), "o membro \"a\" não é texto"},
        {TEXT(texts::parse::member_not_unsigned("\"a\"")),
         "o membro \"a\" não é um número inteiro sem sinal"},
        {TEXT(texts::parse::member_not_boolean("\"a\"")),
         "o membro \"a\" não é verdadeiro ou falso"},
        {TEXT(texts::parse::member_not_object("\"a\"")), "o membro \"a\" não é um objeto"},
        {TEXT(texts::parse::member_not_list("\"a\"")), "o membro \"a\" não é uma lista"},
        {TEXT(texts::parse::at_byte("valor inválido", 7)), "valor inválido no byte 7"},
        {TEXT(texts::parse::encoding_length_invalid("base64url")),
         "base64url com comprimento inválido"},
        {TEXT(texts::parse::encoding_character_invalid("base64")), "base64 com caractere inválido"},
        {TEXT(texts::parse::encoding_not_canonical("base64")), "base64 não canônico"},
    });
}

#undef TEXT

}  // namespace
}  // namespace tarvo
