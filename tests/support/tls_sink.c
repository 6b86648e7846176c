/* A fast SMTP sink with TLS for the benchmark: STARTTLS (or TLS from the
 * first byte with --implicit), takes any envelope and throws the message
 * away. It reads in large blocks and looks for the end of data with memmem,
 * so that it reads as fast as a raw TLS push can write: the benchmark then
 * measures the client, not the sink. Not a mail server: no AUTH, no checks.
 *
 *   cc -O2 -o tls_sink tls_sink.c -lssl -lcrypto
 *   tls_sink --port 2465 --cert cert.pem --key key.pem [--implicit]
 *
 * Prints "listening on PORT" once it accepts connections. Each connection
 * is served by a child process of its own, which gives up after ten idle
 * minutes.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#define BLOCK (1024 * 1024)
#define LINE_MAX_BYTES 4096
#define IDLE_SECONDS 600

struct connection {
    int fd;
    SSL *ssl;                           /* set once the session is secured */
    char pending[BLOCK + 8];            /* received, not yet taken: [0, pendingLength) */
    size_t pendingLength;
};

static int receive(struct connection *c, char *buffer, size_t size)
{
    if (c->ssl) {
        int n = SSL_read(c->ssl, buffer, (int)size);
        return n > 0 ? n : -1;
    }
    ssize_t n = recv(c->fd, buffer, size, 0);
    return n > 0 ? (int)n : -1;
}

static int send_text(struct connection *c, const char *text)
{
    size_t length = strlen(text);
    if (c->ssl) return SSL_write(c->ssl, text, (int)length) == (int)length;
    while (length > 0) {
        ssize_t n = send(c->fd, text, length, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        text += n;
        length -= (size_t)n;
    }
    return 1;
}

/* One command line without its CR LF into line; 0 when the peer left or
 * the line does not fit. */
static int read_line(struct connection *c, char *line, size_t size)
{
    for (;;) {
        char *end = memmem(c->pending, c->pendingLength, "\r\n", 2);
        if (end) {
            size_t length = (size_t)(end - c->pending);
            if (length >= size) return 0;
            memcpy(line, c->pending, length);
            line[length] = 0;
            c->pendingLength -= length + 2;
            memmove(c->pending, end + 2, c->pendingLength);
            return 1;
        }
        if (c->pendingLength >= LINE_MAX_BYTES) return 0;
        int n = receive(c, c->pending + c->pendingLength, sizeof c->pending - c->pendingLength);
        if (n <= 0) return 0;
        c->pendingLength += (size_t)n;
        alarm(IDLE_SECONDS);
    }
}

/* Reads up to and with the end-of-data line, keeping nothing of the content
 * but what follows that line. The content starts at the beginning of a
 * line, so the search starts as if CR LF came before it. */
static int read_message(struct connection *c)
{
    static char buffer[BLOCK + 8];
    size_t carried = 2, length;
    memcpy(buffer, "\r\n", 2);
    memcpy(buffer + carried, c->pending, c->pendingLength);
    length = carried + c->pendingLength;
    c->pendingLength = 0;
    for (;;) {
        char *end = memmem(buffer, length, "\r\n.\r\n", 5);
        if (end) {
            size_t after = (size_t)(end + 5 - buffer);
            c->pendingLength = length - after;
            memcpy(c->pending, end + 5, c->pendingLength);
            return 1;
        }
        /* The last four bytes may start the end-of-data line. */
        size_t keep = length < 4 ? length : 4;
        memmove(buffer, buffer + length - keep, keep);
        int n = receive(c, buffer + keep, BLOCK);
        if (n <= 0) return 0;
        length = keep + (size_t)n;
        alarm(IDLE_SECONDS);
    }
}

static int secure(struct connection *c, SSL_CTX *context)
{
    c->ssl = SSL_new(context);
    if (!c->ssl || !SSL_set_fd(c->ssl, c->fd) || SSL_accept(c->ssl) != 1) return 0;
    c->pendingLength = 0;
    return 1;
}

static void serve(int fd, SSL_CTX *context, int implicit)
{
    static struct connection c;
    char line[LINE_MAX_BYTES];
    c.fd = fd;
    c.ssl = NULL;
    c.pendingLength = 0;
    alarm(IDLE_SECONDS);
    if (implicit && !secure(&c, context)) return;
    if (!send_text(&c, "220 tls-sink ready\r\n")) return;
    while (read_line(&c, line, sizeof line)) {
        if (!strncasecmp(line, "EHLO", 4) || !strncasecmp(line, "HELO", 4)) {
            if (!send_text(&c, c.ssl ? "250-tls-sink\r\n250 8BITMIME\r\n"
                                     : "250-tls-sink\r\n250-STARTTLS\r\n250 8BITMIME\r\n"))
                return;
        } else if (!strncasecmp(line, "STARTTLS", 8) && !c.ssl) {
            if (!send_text(&c, "220 go ahead\r\n") || !secure(&c, context)) return;
        } else if (!strncasecmp(line, "DATA", 4)) {
            if (!send_text(&c, "354 go on\r\n") || !read_message(&c)) return;
            if (!send_text(&c, "250 thrown away\r\n")) return;
        } else if (!strncasecmp(line, "QUIT", 4)) {
            send_text(&c, "221 bye\r\n");
            return;
        } else if (!send_text(&c, "250 ok\r\n")) {
            return;
        }
    }
}

int main(int argc, char **argv)
{
    int port = 0, implicit = 0;
    const char *cert = NULL, *key = NULL;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--port") && i + 1 < argc) port = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--cert") && i + 1 < argc) cert = argv[++i];
        else if (!strcmp(argv[i], "--key") && i + 1 < argc) key = argv[++i];
        else if (!strcmp(argv[i], "--implicit")) implicit = 1;
        else {
            fprintf(stderr, "usage: %s --port N --cert PEM --key PEM [--implicit]\n", argv[0]);
            return 2;
        }
    }
    if (!cert || !key) {
        fprintf(stderr, "%s: --cert and --key are needed\n", argv[0]);
        return 2;
    }
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    /* Several records per read, so that a large block costs few calls. */
    SSL_CTX_set_read_ahead(context, 1);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, (struct sockaddr *)&address, &length) != 0) {
        perror("tls_sink");
        return 1;
    }
    signal(SIGCHLD, SIG_IGN);           /* children are reaped by the system */
    signal(SIGPIPE, SIG_IGN);
    printf("listening on %d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        pid_t child = fork();
        if (child == 0) {
            close(listener);
            serve(fd, context, implicit);
            _exit(0);
        }
        close(fd);
    }
}
