// Checks parseval against a model of the number rules written independently
// here: the text is cut into sign, base, digit run and multiplier letter, and
// the value is summed from each digit times its place value, modulo 2^32.
// Texts that are nothing but an optional "-" and a run of decimal digits (or
// "0x" and lowercase hexadecimal digits) short enough for strtoull are also
// checked against the C library's reading of them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brivalex.h"

using namespace briv;

namespace {

constexpr uint64_t mod32 = 0x100000000ull;

int digit_value(unsigned char c, unsigned base)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

struct Parts {
    bool negative = false;
    unsigned base = 10;
    size_t begin = 0;  // the digit run [begin, end)
    size_t end = 0;
    unsigned char letter = 0;  // the character right after the digits
};

Parts split(const char* text)
{
    Parts p;
    size_t i = 0;
    if (text[i] == '-') {
        p.negative = true;
        ++i;
    }
    if (text[i] == '0' && text[i + 1] == 'x') {
        p.base = 16;
        i += 2;
    }
    p.begin = i;
    while (digit_value(static_cast<unsigned char>(text[i]), p.base) >= 0) {
        ++i;
    }
    p.end = i;
    p.letter = static_cast<unsigned char>(text[i]);
    return p;
}

int32_t model(const char* text)
{
    const Parts p = split(text);
    uint64_t value = 0;
    uint64_t place = 1;
    for (size_t i = p.end; i > p.begin; --i) {
        const uint64_t d = static_cast<uint64_t>(digit_value(static_cast<unsigned char>(text[i - 1]), p.base));
        value = (value + d * place) % mod32;
        place = (place * p.base) % mod32;
    }
    if (p.letter == 'K') {
        value = (value << 10) % mod32;
    } else if (p.letter == 'M') {
        value = (value << 20) % mod32;
    }
    if (p.negative) {
        value = (mod32 - value) % mod32;
    }
    return static_cast<int32_t>(static_cast<int64_t>(value) - (value >= 0x80000000ull ? static_cast<int64_t>(mod32) : 0));
}

// The value strtoull gives a plain text, or false when the text is not plain
// or too long for 64 bits.
bool library_value(const char* text, int32_t* out)
{
    const Parts p = split(text);
    const size_t digits = p.end - p.begin;
    const size_t room = p.base == 16 ? 16 : 19;
    if (p.letter != '\0' || digits == 0 || digits > room) {
        return false;
    }
    uint64_t v = strtoull(text + p.begin, nullptr, static_cast<int>(p.base)) % mod32;
    if (p.negative) {
        v = (mod32 - v) % mod32;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact heap copy with its terminator: a read past it is caught.
    char* text = static_cast<char*>(malloc(size + 1));
    if (text == nullptr) {
        return 0;
    }
    memcpy(text, data, size);
    text[size] = '\0';

    const int32_t got = parseval(text);
    const int32_t want = model(text);
    if (got != want) {
        fprintf(stderr, "parseval(\"%s\") = %d, the model says %d\n", text, got, want);
        abort();
    }
    int32_t lib = 0;
    if (library_value(text, &lib) && lib != got) {
        fprintf(stderr, "parseval(\"%s\") = %d, strtoull says %d\n", text, got, lib);
        abort();
    }
    free(text);
    return 0;
}
