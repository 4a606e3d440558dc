/* The floor under a signed write: a static C program that sends a request
 * signed beforehand (head and body in one write) to the relay and reads the
 * answer, doing no JSON, hashing or signing of its own. The bench times
 * korvel's signed write against it.
 * usage: floor PORT REQUEST_FILE   (the relay on 127.0.0.1; exit 0 on a 200) */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor PORT REQUEST_FILE\n");
        return 2;
    }
    static char request[1 << 16], answer[1 << 16];
    FILE *file = fopen(argv[2], "rb");
    if (!file) return 2;
    const size_t length = fread(request, 1, sizeof request, file);
    fclose(file);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 2;
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) return 2;
    for (size_t sent = 0; sent < length;) {
        const ssize_t n = write(fd, request + sent, length - sent);
        if (n <= 0) return 2;
        sent += (size_t)n;
    }
    /* The request says "Connection: close": the answer ends with the stream. */
    size_t got = 0;
    for (ssize_t n; got < sizeof answer - 1 && (n = read(fd, answer + got, sizeof answer - 1 - got)) > 0;)
        got += (size_t)n;
    close(fd);
    answer[got] = '\0';
    return strncmp(answer, "HTTP/1.1 200", 12) == 0 ? 0 : 1;
}
