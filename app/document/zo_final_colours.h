// zo_final_colours.h - the result of an editing run: its final mask and its final colours.
//
// These two functions decide what a run hands back, and they are the only place that does:
// the Keep view (ZoImageData::makeViewImage) renders from them and OK (MyMainWindow::okClicked)
// writes them, in file and host runs alike, so what the Keep view shows is what the photo or the
// host layer receives, byte for byte. Whoever makes them faster must keep their results.
//
// The run's colours reach the result only inside the final mask's soft band, 5 to 250, the band
// where the filter plug-in merges colours into the host layer, faded in by the filter's weights;
// every other pixel keeps the picture's bytes exactly (colours hidden under a transparent or
// behind an opaque mask included). Inside the band the colour is the picture blended with the
// recovered foreground colours by the Recovery ratio, then desaturated by the mask; a channel the
// recovery left as it was keeps its byte, and a pixel whose saturation does not change keeps its
// bytes (no colour-space round trip).
//
// Both functions call the engine through the binding gZoLib_p.
#ifndef ZO_FINAL_COLOURS_H
#define ZO_FINAL_COLOURS_H

#include <cstddef>
#include <cstdint>
#include <vector>

class QImage;

// The refinement controls that shape the computed map into the final mask (the document's
// thresholds, edge gain and edge shift; see zoScaleAlpha).
struct ZoMaskShaping {
  int high = 255;
  int low = 0;
  float edgeGain = 0.0f;
  int edgeShift = 0;

  // True when every final mask value depends on its own map value alone (no blur, no edge
  // shift), so any part of the map can be shaped by itself with the result of the whole.
  bool pointwise() const { return !(edgeGain > 0.0f) && edgeShift == 0; }
};

// The colour controls, as the document holds them: Recovery and Desaturation, 0 to 100 (values
// outside are held to that range).
struct ZoColourControls {
  int recovery = 0;
  int desaturation = 0;

  bool any() const { return recovery > 0 || desaturation > 0; }
};

// What zoFinalColours writes inside the band.
enum class ZoColourStage {
  // The colours of the result: the run's colour faded into the picture's by the merge weight.
  // The Keep view and a file run's OK.
  kFinal,
  // The run's colour before that fade: a host run's OK, whose filter plug-in applies the same
  // fade against the layer's own colours (the picture), so the layer ends with kFinal's bytes.
  kForHostMerge,
};

// Turns the keep/cut/compute map `mask` (8-bit, any size) into the final mask in place: the
// shaping of zoScaleAlpha with its final pass (the user's marks keep their values, every other
// value becomes even), then the values 0 and 1 exchanged back (a fixed cut mark leaves as fully
// transparent). Answers zoScaleAlpha's result (1 on success). Engine exceptions pass.
int zoMakeFinalMask(QImage& mask, const ZoMaskShaping& shaping);

// Weight of the run's colour against the picture's at final mask value k: 0 outside 5..250,
// k / 32 below 32, (255 - k) / 32 above 223, 1 between (the filter plug-in's merge weights).
float zoColourMergeWeight(int k);

// Writes the final colours of a width x height region into `out` (blue, green, red; alpha bytes
// are not written). Each plane is given at the region's first pixel with its bytes per line:
// `picture` and `recovered` 32-bit (B, G, R, A), `finalMask` 8-bit (zoMakeFinalMask's result).
// `out` may be `picture` itself. Engine exceptions pass (std::bad_alloc too); `out` may then be
// partly written.
void zoFinalColours(unsigned char* out, int outBpl, const unsigned char* picture, int pictureBpl,
                    const unsigned char* recovered, int recoveredBpl,
                    const unsigned char* finalMask, int maskBpl, int width, int height,
                    const ZoColourControls& controls, ZoColourStage stage);

// The pixels of a picture that zoFinalColours may change in place (those whose final mask lies
// in the soft band), kept with their places, so that final colours the run could not hand on
// are undone without a copy of the whole picture: a 24 MP picture is 96 MB, its band a few
// percent of that. Non-copyable; one that kept nothing puts nothing back.
class ZoBandPixels {
 public:
  ZoBandPixels() = default;
  ZoBandPixels(const ZoBandPixels&) = delete;
  ZoBandPixels& operator=(const ZoBandPixels&) = delete;

  // Keeps the pixels of `picture` (32-bit) whose value in `finalMask` (8-bit, the same size)
  // lies in the band, replacing what was kept. Throws std::bad_alloc.
  void keep(const QImage& picture, const QImage& finalMask);
  // Writes the kept pixels back into `picture` (the one kept from), at the places they were
  // kept from, whatever the mask holds by then.
  void putBack(QImage& picture) const;

 private:
  std::vector<std::size_t> rowStart_;  // each row's first entry, and the end: height + 1
  std::vector<std::uint32_t> columns_;
  std::vector<std::uint32_t> pixels_;
};

#endif  // ZO_FINAL_COLOURS_H
