// The document's two long engine runs: the mask compute and the foreground recovery, with the
// blend ratio and high-quality switches that drive the recovery.
#include <QImage>

#include <cstring>

#include "zo_image_data.h"
#include "zo_improc.h"

namespace {

// Thrown as a bare C string by both engine runs for any engine code their switches do not handle,
// so it reaches the caller as a const char* exception.
const char kComputeFailed[] = "updateAlphaTrimap failed.";

}  // namespace

QString ZoImageData::messageText(int message)
{
  switch (message) {
    case 1:
      return tr(
          "<h3>Cannot Compute</h3><p>Please make sure you have marked enough pixels as KEEP "
          "(green) and CUT (red) in the selected region.");
    case 2:
      return tr(
          "<h3>Cannot Compute</h3><p>Please reduce the compute (blue) area by increasing "
          "both KEEP and CUT areas, or change to low quality mode in preference settings.");
    case 3:
      return tr("<h3>Unknow Engine Error</h3><p>Please contact Quarn Labs support.");
    case 4:
      return tr(
          "<h3>Cannot Compute</h3><p>Please reduce the compute (blue) area by adding more "
          "KEEP or CUT marks.");
    case 5:
      return tr("<h3>Unknow Engine Error</h3><p>Please contact Quarn Labs support");
    default:
      return QString();
  }
}

void ZoImageData::showMessage(int message)
{
  if (messageSeam) messageSeam(messageText(message));
}

int ZoImageData::compute(int cmd)
{
  if (!mapImage) return 1;  // nothing set up: nothing to compute
  switch (cmd) {
    case 0:
    case 2:
    case 3:
      return computeMask(cmd);
    case 1:
      return recover();
    default:
      return 1;
  }
}

int ZoImageData::computeMask(int cmd)
{
  emit computeStarted(cmd);
  // The flag is read before an empty selection clears it, so this run still passes the caller's
  // request to the engine; the clearing only affects later runs.
  const bool local = localCompute;
  QRect region = roi;
  if (roi.isEmpty()) {
    region = pictureRect();
    localCompute = false;
  }

  // The engine takes the user's marks of the region from the auxiliary plane, so it must hold
  // the map over the whole region handed to the binding (the whole picture for an empty
  // selection, where quick mode would otherwise turn every mark into computed alpha).
  const QRect copied = region & pictureRect();
  // Example: a selection from (10, 20) to (109, 69) copies 50 rows of 100 bytes; outside the
  // region the auxiliary plane keeps what earlier runs left there.
  for (int y = copied.top(); y <= copied.bottom(); ++y) {
    std::memcpy(auxImage->scanLine(y) + copied.left(), mapImage->constScanLine(y) + copied.left(),
                static_cast<size_t>(copied.width()));
  }

  const int code =
      gZoLib_p->computeAlpha(region, sharedImage.get(), mapImage.get(), workImage.get(),
                             auxImage.get(), window, local, fgBlendRatio > 0, mergeRule);
  int message = 0;
  switch (code) {
    case ZoImProc::CodeOk: {
      emit computeCompleted(cmd);
      historyRequest(1);
      resetStrokeUnion();
      QRect whole = pictureRect();
      makeViewImage(whole);
      emit updateView(whole);
      prepareFinalMask();
      return 1;
    }
    case ZoImProc::CodeNoMarks:
      message = 1;
      break;
    case ZoImProc::CodeTooLarge:
      message = 2;
      break;
    case ZoImProc::CodeFailed:
      message = 3;
      break;
    default:
      // An unknown code leaves by the throw: no message is shown and only computeStarted has been
      // emitted.
      throw kComputeFailed;
  }
  showMessage(message);
  emit computeFailed(cmd);
  return -1;
}

int ZoImageData::recover()
{
  emit computeStarted(1);
  const bool local = localCompute;
  QRect region = roi;
  if (roi.isEmpty()) {
    region = pictureRect();
    localCompute = false;
  }

  // Unlike the mask compute, the auxiliary plane is not refreshed, and a success neither records
  // history nor re-renders; setFgBlendRatio does the render.
  const int code = gZoLib_p->recoverForeground(region, sharedImage.get(), mapImage.get(),
                                               workImage.get(), window, local, hqRecovery);
  int message = 0;
  switch (code) {
    case ZoImProc::CodeOk:
      emit computeCompleted(1);
      return 1;
    case ZoImProc::CodeCancelled:
      // Only recovery reports cancellation; its 0 leaves coloursRecovered false in
      // setFgBlendRatio, so the next positive ratio tries again.
      emit computeCancelled(1);
      return 0;
    case ZoImProc::CodeNoMarks:
      message = 1;
      break;
    case ZoImProc::CodeTooLarge:
      message = 4;
      break;
    case ZoImProc::CodeFailed:
      message = 5;
      break;
    default:
      throw kComputeFailed;
  }
  showMessage(message);
  emit computeFailed(1);
  return -1;
}

void ZoImageData::setFgBlendRatio(int ratio)
{
  fgBlendRatio = ratio;
  if (!mapImage) return;
  // Example: 0 to 40 with nothing recovered runs a recovery; 40 to 70 only re-renders; 70 to 0
  // copies the whole picture back into the work colours. A failed or cancelled recovery leaves the
  // flag false.
  if (!coloursRecovered && ratio > 0) {
    if (compute(1) == 1) coloursRecovered = true;
  }
  if (coloursRecovered && ratio == 0) {
    copyPictureToWork(pictureRect());
    coloursRecovered = false;
  }
  makeViewImage(roi);
  emit updateView(roi);
}

void ZoImageData::setHQRcvFg(bool on)
{
  hqRecovery = on;
  // Switching off keeps the colours already recovered; switching on only marks them stale, and
  // nothing runs until setFgBlendRatio gets a positive ratio.
  if (on) coloursRecovered = false;
}
