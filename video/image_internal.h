// Shared by the image loader's two files only; not part of the image contract.
#pragma once
#include <cstdint>

struct Image;

// Checks a file read into a Mem_Alloc block and takes the block over: the handle, or null plus
// a reason with the block released.
Image* Image_AdoptBlock(uint8_t* block, uint32_t size, char* error, uint32_t errorSize);
