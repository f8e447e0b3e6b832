// The pictures of the scene effects: "seam.dil", "bore.dil", "roll.dil" and "facet.dil", made by code, the
// same bytes on every run. Each uses the four-ramp layout and the lighting table of
// content/pictures.h (a byte is ramp × 64 + albedo level), each scene its own palette.
//
//   uint32_t size;  uint8_t* file = Scenes_BuildFile(SCENES_SEAM, &size);  ...  Mem_Free(file);
#pragma once
#include <cstdint>

enum { SCENES_SEAM, SCENES_BORE, SCENES_ROLL, SCENES_FACET, SCENES_FILES };

const char* Scenes_FileName(int32_t which);                   // "seam.dil", "bore.dil", "roll.dil", "facet.dil"
uint8_t* Scenes_BuildFile(int32_t which, uint32_t* size);      // the image file (Mem_Free); null for another which
