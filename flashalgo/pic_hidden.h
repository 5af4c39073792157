/*
 * Forced into every translation unit of the image with -include.
 *
 * With -fpie alone GCC still reaches a symbol that is merely declared (defined in another file)
 * through the GOT, and a GOT holds absolute addresses that no debug host relocates. Declaring
 * everything hidden tells the compiler that every symbol resolves inside this image, so it
 * addresses code and data PC-relative; FLASH_ENTRY re-exports the names a host looks up.
 */
#pragma GCC visibility push(hidden)
