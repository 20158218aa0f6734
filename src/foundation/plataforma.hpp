#pragma once

// The few operating-system facts the program needs, behind one small door so
// the rest of the code stays portable.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumeva::utils {

// Paths travel as UTF-8 text in records and messages.
std::filesystem::path caminho_utf8(std::string_view texto);
std::string texto_utf8(const std::filesystem::path& caminho);
// The path as a message shows it: UTF-8; on Windows with backslashes and
// without the extended-length prefix ("\\?\", "\\?\UNC\") of long paths.
std::string texto_para_usuario(const std::filesystem::path& caminho);

// Value of an environment variable as UTF-8; empty when unset.
std::string variavel_ambiente(const char* nome);

std::filesystem::path pasta_do_executavel();
std::filesystem::path pasta_pessoal();

// Where per-user data goes when APPDATA is empty: the home folder on Windows;
// elsewhere XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path pasta_base_dados();

#ifndef _WIN32
// The user's documents folder as the desktop names it: XDG_DOCUMENTS_DIR of
// user-dirs.dirs (in XDG_CONFIG_HOME or ~/.config), else ~/Documentos or
// ~/Documents when present, else the home folder. Not created here.
std::filesystem::path pasta_documentos();
#endif

// Where per-user settings of this program live, outside the data folder
// (XDG_CONFIG_HOME or ~/.config, then "lumeva"); not created here.
std::filesystem::path pasta_configuracao_usuario();

// A moment, and now, on the local clock.
std::tm hora_local(std::time_t instante);
std::tm agora_local();
// YYYY-MM-DD of a broken-down time.
std::string data_iso(const std::tm& tm);
// YYYY-MM-DDTHH:MM:SS of a broken-down time, and of a moment on the local
// clock: the form every stored local moment takes, so texts compare as times.
std::string momento_iso(const std::tm& tm);
std::string momento_local_iso(std::chrono::system_clock::time_point instante);

// The whole file. std::filesystem::filesystem_error when it cannot be opened or
// read; its code is std::errc::no_such_file_or_directory only when it is absent.
std::string ler_arquivo(const std::filesystem::path& caminho);

// Writes `conteudo` to `destino` through a temporary file of its own beside it
// ("<destino>.tmp-<random>"), created exclusively and never through a link
// (O_EXCL|O_NOFOLLOW; CREATE_NEW on Windows): write, flush, sync, then one
// rename over the old file, and the folder synced so the rename survives a
// crash. On Windows a file held for a moment by another program (an
// antivirus, another window) is retried briefly. In a private folder (see
// criar_pasta_privada) the file is private too. The temporary file never
// outlives a failure, which is a std::filesystem::filesystem_error naming
// `destino` with the system's code (a full disk: no_space_on_device).
void gravar_atomico(const std::filesystem::path& destino, std::string_view conteudo);

// A fresh folder beside `destino` ("<destino>.tmp-<random>"), created by this
// call alone and readable by its owner only: where a library that opens files
// by name (libxlsxwriter) writes before the result is renamed into place.
std::filesystem::path criar_pasta_temporaria(const std::filesystem::path& destino);

// Creates the folder (and its parents) when absent; outside Windows the folder
// itself is readable by its owner alone (0700), so records, certificates and
// histories written in it are created 0600.
void criar_pasta_privada(const std::filesystem::path& pasta);

// A console program's arguments as UTF-8 whatever the console's code page
// (on Windows read again from the wide command line), and its console made to
// read and show UTF-8.
std::vector<std::string> argumentos_utf8(int argc, char* argv[]);
void console_utf8();
// Whether standard error is a terminal (a person watching), not a file or a pipe.
bool erro_padrao_e_terminal();

// Hands the memory freed inside the allocator back to the system (glibc keeps
// what a thread freed for that thread; after large documents on several
// threads it would stay resident). Nothing elsewhere.
void devolver_memoria_livre();

// From now on this process's memory never goes to a core dump or to another
// process of the same user (Linux); called once a certificate password is in memory.
void proteger_memoria_do_processo();

} // namespace lumeva::utils
