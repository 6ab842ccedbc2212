// Lists of texts as double-ended queues of strings, and the few list
// operations every subsystem shares. The splitting rules are relied on
// everywhere: an empty text yields nothing, a separator (or line break) at the
// very end never yields an empty last piece, empty pieces elsewhere are kept
// only on request, and no piece holds a separator or line-break character.
// Functions named "...Append" or taking an append flag keep what the output
// held; the others empty it first. No state, no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

using deqString = std::deque<std::string>;
using deqULong = std::deque<uint32_t>;

void Split(char separator, bool keep_empty, const std::string& text, deqString& out);
void SplitAppend(char separator, bool keep_empty, const std::string& text, deqString& out);
// Breaks at LF, at CR LF (one break) and at a lone CR.
void SplitCRLF(bool keep_empty, const std::string& text, deqString& out, bool append);
// Elements joined by the separator, without a separator after the last one.
void Collapse2String(const deqString& list, const std::string& separator, std::string& out);
// prefix + element + separator for each element, the last separator cut off.
void Collapse2String(const deqString& list, const std::string& prefix,
                     const std::string& separator, std::string& out);
uint32_t DeqStringSize(const deqString& list);
void Append(const deqString& source, deqString& target);
// Source and target may be the same list.
void ToLowerCase(const deqString& source, deqString& target);
// The lower-cased words of a text in order, duplicates kept: runs of bytes
// between the separators below, with digits dropped from inside them.
void ExtractUniqueWordsFromString(const std::string& text, deqString& out);
// Header lines up to the first line shorter than two characters (which is
// counted in header_lines), joined by LF; the remaining lines, each ended by
// LF, form the body. first_count is always 0.
void ExtractMessageHeaderAndBody(const deqString& lines, std::string& header, std::string& body,
                                 uint32_t& first_count, uint32_t& header_lines, bool header_only);
// An index at or past the end leaves the list unchanged.
void DeqStringItemErase(uint32_t index, deqString& list);
// One element on, cyclically; a cursor found at the end restarts at the front.
void RoundRobin(deqULong& list, deqULong::iterator& cursor);
// Ascending in unsigned byte order.
void SortDeqString(deqString& list);
// Drops each element equal to the one before it.
void UniqueDeqString(deqString& list);
// One trace line per element while the trace is on: index, ": ", quoted text.
void DebugDisplay(const deqString& list);
