// Image_Load: the archive side of the image loader. Kept apart so that programs which only
// read image files from memory (vorn-image, the fuzz target) link without the archive reader.
#include "archive/datafile.h"
#include "app/log.h"
#include "video/image.h"
#include "video/image_internal.h"

Image* Image_Load(const char* name) {
    uint32_t size = 0;
    uint8_t* block = static_cast<uint8_t*>(Datafile_LoadFile(name, &size));
    if (!block) {
        if (Datafile_GetSize(name) == 0xFFFFFFFFu)
            Log_Printf("image: '%s' is not in the archive\n", name);
        else
            Log_Printf("image: '%s' could not be read from the archive\n", name);
        return nullptr;
    }
    char reason[256];
    Image* image = Image_AdoptBlock(block, size, reason, sizeof reason);
    if (!image) Log_Printf("image: '%s' is damaged: %s\n", name, reason);
    return image;
}
