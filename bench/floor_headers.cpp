// floor_headers: the least work that learns what an archive of SAC or SEG-Y files holds: for
// each path of LIST (one a line, as find prints them), open the file, read its first 640 bytes
// (a SAC header is 632, a SEG-Y trace header 240) in one read, and close it. The yardstick of
// quarvel-avail in bench/speed.sh; it knows the files, so it lists no folder and checks nothing.
//   usage: floor_headers LIST
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: floor_headers LIST\n", stderr);
        return 2;
    }
    std::ifstream list(argv[1]);
    std::string path;
    char header[640];
    long long bytes = 0;
    while (std::getline(list, path)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        const ssize_t n = ::pread(fd, header, sizeof header, 0);
        ::close(fd);
        if (n <= 0) return 1;
        bytes += n;
    }
    return bytes > 0 ? 0 : 1;
}
