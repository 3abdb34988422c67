/* The peer of the small-GET benchmark: a plain C program on libcurl's multi interface, as a
 * user would write it. COUNT GETs of URL, four in flight on four reused easy handles (so their
 * connections are kept alive), each added again as one ends. Prints "<ok> <bytes>" on success:
 * the number of answers with status 200 and the bytes of their bodies.
 * usage: curl_multi_gets URL COUNT */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>

enum { kConcurrent = 4 };

static size_t discard(char* data, size_t size, size_t n, void* total) {
    (void)data;
    *(size_t*)total += size * n;
    return size * n;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s URL COUNT\n", argv[0]);
        return 2;
    }
    const char* url = argv[1];
    const long count = strtol(argv[2], NULL, 10);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    CURL* handles[kConcurrent];
    size_t received = 0;
    long started = 0, done = 0, ok = 0;
    for (int i = 0; i < kConcurrent; ++i) {
        handles[i] = curl_easy_init();
        curl_easy_setopt(handles[i], CURLOPT_URL, url);
        curl_easy_setopt(handles[i], CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(handles[i], CURLOPT_WRITEDATA, &received);
        if (started < count) {
            curl_multi_add_handle(multi, handles[i]);
            ++started;
        }
    }
    while (done < count) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        CURLMsg* m;
        while ((m = curl_multi_info_read(multi, &left))) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* c = m->easy_handle;
            long status = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
            ++done;
            if (m->data.result == CURLE_OK && status == 200) ++ok;
            curl_multi_remove_handle(multi, c);
            if (started < count) {
                curl_multi_add_handle(multi, c);
                ++started;
            }
        }
        if (done < count) curl_multi_poll(multi, NULL, 0, 1000, NULL);
    }
    for (int i = 0; i < kConcurrent; ++i) curl_easy_cleanup(handles[i]);
    curl_multi_cleanup(multi);
    curl_global_cleanup();
    printf("%ld %zu\n", ok, received);
    return ok == count ? 0 : 1;
}
