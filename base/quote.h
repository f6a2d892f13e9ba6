// Quoting of texts inside messages, so that whatever bytes a setting holds, the line that
// shows it stays one readable line.
#pragma once

#include <string>
#include <string_view>

namespace uploader::base {

// `text` in double quotes, with a backslash before a double quote or backslash, \a \b \f
// \n \r \t \v for those controls, \xHH for other ASCII controls, DEL and bytes that are
// not valid UTF-8, and \uHHHH or \UHHHHHHHH for characters that cannot be printed
// (controls, format characters, separators other than the blank, private use,
// unassigned). Printable characters, non-ASCII ones included, stand as they are.
std::string QuoteText(std::string_view text);

// `text` with its controls (C0, DEL and the C1 range U+0080 to U+009F) and the bytes that
// are not valid UTF-8 written in the escape forms of QuoteText, and nothing added around
// it; everything else, quotes, backslashes and other non-ASCII characters included,
// stands as it is. A text from outside shown this way cannot move the cursor, start a
// new line or send the terminal a command.
std::string EscapeControls(std::string_view text);

}  // namespace uploader::base
