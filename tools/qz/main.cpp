#include "qz_cli.h"

#include <csignal>

int main(int argc, char **argv) {
#if defined(SIGXFSZ)
    // Past a file size limit a write then fails with an error that qz
    // reports, instead of the signal ending qz without a word.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return qz::cli::run(argc, argv);
}
