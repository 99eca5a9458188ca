// What the runtime takes from the plot commands, which lie in the layer
// above it: one record that the plot layer fills (PlotCommandServices in
// plot/runtime_library.h) and the host hands to CreateRuntime.
#pragma once

#include "engine/value/library_registry.h"
#include "render/display_list_renderer.h"

namespace qel {

struct RuntimePlotServices {
  // The master library table that creation registers, ended by an empty
  // name; it holds the plot commands' built-ins at their pinned positions.
  const LibraryFunctionRecord* masterTable;
  // The window built-ins' table (AddWindowBuiltins), ended by an empty name.
  const LibraryFunctionRecord* windowTable;
  // The plot command that reads its data operands in place, where a
  // variable holds them (SetLibraryInPlaceReader): a draw handler plotting
  // its stored inputs then copies them once, into the display list.
  LibraryFunction inPlaceReader;
  // Error locus maps and the transfer functions of frequency-response
  // elements, for painting and hit tests.
  ErrorLocusDrawer errorLocus;
  TransferFunctionEvaluator transferFunction;
  // The layout and standard-text built-ins whose results application and
  // data files save, and which take them back on loading.
  LibraryFunction subplots;
  LibraryFunction subplotprops;
  LibraryFunction subplotpos;
  LibraryFunction subplotsize;
  LibraryFunction subplotspring;
  LibraryFunction subplotparam;
  LibraryFunction zvtitle;
  LibraryFunction zvversion;
  LibraryFunction zvhelp;
  LibraryFunction zvwindowsize;
};

}  // namespace qel
