#pragma once

#include <QByteArray>

// Many USB cameras send Motion-JPEG without Huffman tables (the format of such cameras assumes
// JPEG's standard ones); a browser refuses such a frame. The tables go in before the scan, and
// nothing else of the frame changes: no decode, no re-encode.
namespace JpegHuffman {

// The four standard tables (luminance and chrominance, DC and AC) as one DHT segment.
const QByteArray& standardTablesSegment();

// Whether the JPEG has a DHT segment before its scan.
bool hasHuffmanTables(const QByteArray& jpeg);

// The frame with the standard tables spliced in before its first scan when it has none; the
// frame unchanged when it has its own or its markers cannot be followed.
QByteArray withHuffmanTables(const QByteArray& jpeg);

}  // namespace JpegHuffman
