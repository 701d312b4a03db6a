// The leaf solve of the divide-and-conquer tree: one closed-form solve over a leaf's window.
#include "image/mask_pyramid.h"
#include "image/pixel_counts.h"
#include "solvers/cf_matt.h"
#include "solvers/kd_tree.h"

int compAlphaKDTree(GIMG<unsigned char>** planes, GIMG<unsigned char>* map,
                    GIMG<unsigned char>* out, int noUpSampling, bool /*unused*/)
{
  if (numCompPixels(*map) < 3) return -5;

  // A pyramid without down-sampled levels: the window itself is its only level.
  CMaskPyr pyramid;
  pyramid.build(planes, map, out, 0);
  {
    CFMatt solver;
    unsigned char* colour[3] = {planes[0]->roiData, planes[1]->roiData, planes[2]->roiData};
    solver.CompAlphaMap(colour, planes[0]->step, planes[0]->roiW, planes[0]->roiH, map->roiData,
                        map->step, out->roiData, out->step);
  }
  if (noUpSampling == 0)
    for (int level = pyramid.levels; level >= 1; --level) pyramid.upSamplingOneLevel(level);
  return 1;
}
