#include "command_words.h"

namespace briv {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

int split_command_words(char* text, char** words, int count, int max_words)
{
    char* in = text;
    char* out = text;
    for (;;) {
        while (is_blank(*in)) {
            ++in;
        }
        if (*in == '\0') {
            break;
        }
        if (count == max_words) {
            return -1;
        }
        words[count++] = out;
        while (*in != '\0' && !is_blank(*in)) {
            const char c = *in++;
            if (c == '\'' || c == '"') {
                while (*in != '\0' && *in != c) {
                    *out++ = *in++;
                }
                if (*in == c) {
                    ++in;
                }
            } else {
                *out++ = c;
            }
        }
        // `in` is at a blank or at the end; keep which before `out` may
        // overwrite it with the word's end.
        const bool last = *in == '\0';
        *out++ = '\0';
        if (last) {
            break;
        }
        ++in;
    }
    words[count] = nullptr;
    return count;
}

}  // namespace briv
