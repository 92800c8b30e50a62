/* The floors of a file into a pipe, for bench/run: the file read into fresh
 * memory of its size, then written to standard output in a loop, the three
 * copies a write allows (the read, the write, the reader's read); or, with
 * --pages, read the same way and then the file's own cached pages spliced
 * into the pipe, so that only the read and the reader's copy remain, the
 * least that any way of handing pages to the pipe can cost.
 *
 *     floor FILE | cat >/dev/null
 *     floor --pages FILE | cat >/dev/null
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

int main(int argc, char** argv)
{
	int pages = argc == 3 && strcmp(argv[1], "--pages") == 0;
	int fd = open(argv[argc - 1], O_RDONLY);
	struct stat status;
	if (fd < 0 || fstat(fd, &status) != 0)
		return 1;
	size_t size = (size_t)status.st_size;
	char* block = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (block == MAP_FAILED)
		return 1;
	madvise(block, size, MADV_HUGEPAGE);
	size_t done = 0;
	while (done < size) {
		ssize_t got = read(fd, block + done, size - done);
		if (got <= 0)
			return 1;
		done += (size_t)got;
	}
	for (done = 0; done < size;) {
		loff_t from = (loff_t)done;
		ssize_t put = pages ? splice(fd, &from, 1, NULL, size - done, 0)
		                    : write(1, block + done, size - done);
		if (put <= 0)
			return 1;
		done += (size_t)put;
	}
	return 0;
}
