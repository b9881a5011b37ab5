#pragma once
// The one rule by which every station link turns the chunks its port
// delivers into complete lines: append, and parse only when the buffer ends
// with the link's line end.

#include <QString>

namespace links {

enum class LineEnd { CR, CRLF };

// Longest text a buffer keeps while no line end comes. The longest answer
// any of the five instruments gives is well under 200 characters; a device
// that streams garbage without line ends is cut back at this bound so the
// station stays responsive and memory stays flat.
inline constexpr qsizetype MaxBufferChars = 1024;

bool endsWithLineEnd(const QString &buffer, LineEnd end);

// Cuts an over-long buffer back: everything up to and including its last
// CR or LF is dropped (that text can never complete a line of its own);
// when there is none the whole buffer goes. Returns whether it cut.
bool boundBuffer(QString &buffer);

// For a buffer that is kept although it ends with its line end (the
// pressure board's short lines): drops whole lines from the front until it
// fits the bound again. Returns whether it cut.
bool dropOldestLines(QString &buffer);

// Appends a received chunk, bounds the buffer and tells whether it now
// holds a complete line (ends with the line end).
bool appendChunk(QString &buffer, const QString &chunk, LineEnd end);

} // namespace links
