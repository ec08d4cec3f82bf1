// The command line of a board that receives it as one text (from the
// debugger through semihosting, or as a line on a serial port), split into
// the argument vector the driver reads.
#ifndef BRIV_COMMAND_WORDS_H
#define BRIV_COMMAND_WORDS_H

namespace briv {

// Splits `text` in place into words as a POSIX shell splits them, with quotes
// and nothing else: blanks (space, tab, line feed) separate words, '...' and
// "..." quote blanks and the other quote character, and quoted pieces join
// the word around them ('' is an empty argument). Each word is copied down in
// place, since a word never takes more room than its quoted form.
//
// The words go to words[count], words[count + 1] and on, and a null pointer
// follows the last; `words` has room for max_words + 1 pointers. Returns the
// number of words in the vector afterwards, or -1 when the text holds more
// than max_words - count.
int split_command_words(char* text, char** words, int count, int max_words);

}  // namespace briv

#endif
