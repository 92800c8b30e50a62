// Which system the POSIX platform files are built for. Each Linux-only call
// sits behind PLOVARIK_LINUX, with the portable POSIX path beside it; a
// PLOVARIK_PORTABLE build takes the portable paths everywhere.
#pragma once

#if defined(__linux__) && !defined(PLOVARIK_PORTABLE)
#define PLOVARIK_LINUX 1
#else
#define PLOVARIK_LINUX 0
#endif
