; The installer's own texts, pt-BR; the standard pages take theirs from NSIS's PortugueseBR.

LangString TEXT_WELCOME ${LANG_PORTUGUESEBR} \
    "O Tarvo Drive coloca os arquivos da sua conta Tarvo em uma letra de unidade do Windows.$\r$\n$\r$\nEle será instalado só para você, sem pedir permissão de administrador. O WinFsp, de que ele precisa para montar a unidade, é instalado junto quando falta; essa parte pode pedir permissão de administrador.$\r$\n$\r$\n$_CLICK"
LangString TEXT_PROGRAM_RUNNING ${LANG_PORTUGUESEBR} \
    "O Tarvo Drive está aberto. Feche-o pelo ícone na área de notificação (Sair) e clique em Repetir."
LangString TEXT_FILE_IN_USE ${LANG_PORTUGUESEBR} \
    "Um arquivo do Tarvo Drive está em uso: $R9$\r$\n$\r$\nFeche o Tarvo Drive e clique em Repetir."
LangString TEXT_WINFSP_INSTALLING ${LANG_PORTUGUESEBR} "Instalando o WinFsp…"
LangString TEXT_WINFSP_FAILED ${LANG_PORTUGUESEBR} \
    "O WinFsp não pôde ser instalado (código $R9). Sem ele o Tarvo Drive não consegue montar a unidade. A instalação foi interrompida."
LangString TEXT_RUN_NOW ${LANG_PORTUGUESEBR} "Abrir o Tarvo Drive agora"
LangString TEXT_INSTALLED_TITLE ${LANG_PORTUGUESEBR} "Instalação do Tarvo Drive concluída"
LangString TEXT_REMOVED_TITLE ${LANG_PORTUGUESEBR} "Desinstalação do Tarvo Drive concluída"
LangString TEXT_WILL_UPDATE ${LANG_PORTUGUESEBR} \
    "O Tarvo Drive $InstalledVersion está instalado e será atualizado para ${VERSION}."
LangString TEXT_WILL_REINSTALL ${LANG_PORTUGUESEBR} \
    "O Tarvo Drive ${VERSION} já está instalado e será instalado de novo."
LangString TEXT_WILL_GO_BACK ${LANG_PORTUGUESEBR} \
    "O Tarvo Drive $InstalledVersion está instalado e será substituído pela versão ${VERSION}, mais antiga."
LangString TEXT_DATA_KEPT ${LANG_PORTUGUESEBR} \
    "O Tarvo Drive foi removido deste computador.$\r$\n$\r$\nA pasta $LOCALAPPDATA\Tarvo\Drive foi mantida: ela guarda a conexão salva e o cache da unidade, que pode conter arquivos ainda não enviados. Apague-a somente quando tiver certeza de que não precisa mais dela.$\r$\n$\r$\nClique em Concluir para fechar."
LangString TEXT_DESCRIPTION ${LANG_PORTUGUESEBR} "Instalador do Tarvo Drive"
