// The encodings a profile file can be in, as the Windows API under Wine
// tells them: a UTF-8 byte-order mark makes the file UTF-8, FF FE UTF-16 LE
// and FE FF UTF-16 BE; any other file is ANSI bytes (code page 1252). The
// engine works on 8-bit text whose structure (blanks, brackets, "=", ";",
// line ends) is ASCII: an ANSI or UTF-8 file as it is, a UTF-16 file turned
// into 8-bit text that goes back to the same UTF-16 bytes. What it hands the
// caller and takes from it is ANSI.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host::profile {

enum class Encoding { kAnsi, kUtf8, kUtf16Le, kUtf16Be };

Encoding DetectEncoding(std::string_view content);

// The length of the file's byte-order mark (0 for ANSI).
size_t MarkSize(Encoding encoding);

// ANSI text as UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 from a file as the ANSI text Wine's ANSI functions return for it:
// each malformed sequence reads as one "?", a character that code page 1252
// lacks as its best fit or "?". `after` is the number of bytes that follow
// these in the file: a sequence that the end of the file cuts short swallows
// what is left of them.
std::string Utf8ToAnsi(std::string_view utf8, size_t after);

// Where the lines of a UTF-8 file end as Wine reads them: a sequence that
// the end of the file cuts short takes the bytes after its lead byte with it
// (a "]" or "=" among them no longer counts).
size_t Utf8ReadEnd(std::string_view content);

// UTF-16 bytes (without their mark) as 8-bit text: each code unit as UTF-8,
// a surrogate without its pair too, so that TextToUtf16 gives back the same
// bytes. An odd last byte is no code unit and is left out.
std::string Utf16ToText(std::string_view bytes, bool big_endian);
std::string TextToUtf16(std::string_view text, bool big_endian);

// Text made by Utf16ToText as ANSI: each code unit that code page 1252 lacks
// as its best fit or "?" (a pair of surrogates as two).
std::string Utf16TextToAnsi(std::string_view text);

}  // namespace host::profile
