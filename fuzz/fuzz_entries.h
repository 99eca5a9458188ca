// Entry points of the fuzz targets. Each runs one input through a component
// and must come back: no crash, no hang, no leak, whatever the bytes. The
// libFuzzer drivers call them, and so does the test that replays the
// regression corpus, so a fault found once stays mended with any compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::fuzz {

// QEL source text run as one command line in a console session (compiler,
// interpreter and every console library). Answers the run's result code.
int RunQelText(const uint8_t* data, size_t size);

// An engine image restored into a console session; a restored state is then
// run: a suspended run resumes, the seed's functions are called and its
// variables shown, and the state is saved again. Answers the restore's code.
int RunEngineImage(const uint8_t* data, size_t size);

// An XML document read by the SAX parser. The first byte picks the window
// size and the reader (UTF-8 or UTF-16 units); the rest is the document.
// Answers the parse's code.
int RunXmlDocument(const uint8_t* data, size_t size);

// Wiki markup converted to text. The first four bytes pick the conversion
// flags, the output format, the line end and the font size; the rest is the
// source. Answers the conversion's code.
int RunMarkupConversion(const uint8_t* data, size_t size);

// A ZV application text loaded into a runtime created as the shell
// creates it, checked, saved as the packer saves it, then sized, and its
// init and draw handlers run and its figures painted once through the
// do-nothing output. Answers the load's code, else the drawing's.
int RunZvApplication(const uint8_t* data, size_t size);

// A bare runtime image (its items one after the other) restored into such
// a runtime, then drawn as the shell draws instance 0 after loading.
// Answers the restore's code, else the drawing's.
int RunRuntimeImage(const uint8_t* data, size_t size);

// A program file with a runtime image appended (the shell's item encoding
// with its zlib streams) restored and drawn the same way. Answers the
// restore's code, else the drawing's.
int RunAppendedImage(const uint8_t* data, size_t size);

// TeX converted to MathML, which the MathML renderer then lays out and
// draws. The first byte picks the arena's size, how many units the input
// callback gives at a time and the reading (each byte a unit, or UTF-16
// units); the rest is the text. Answers the conversion's code. With the
// first byte's top bit the text is MathML, laid out and drawn as it is.
int RunTexConversion(const uint8_t* data, size_t size);

// The image the engine-image corpus grows from: a console session holding
// compiled functions, global and local variables of every value kind, an
// engine task waiting on a semaphore and a run suspended inside a function.
std::vector<uint8_t> MakeSampleEngineImage();

// The images the runtime-image and appended-image corpora grow from: the
// application `text` (loaded as the file `name`), bare after its first
// drawing, or packed after a few program bytes as the packer packs it.
// Empty when the application does not load.
std::vector<uint8_t> MakeSampleRuntimeImage(const std::string& text, const char* name);
std::vector<uint8_t> MakeSampleAppendedImage(const std::string& text, const char* name);

}  // namespace qel::fuzz
