// Minimal PE files and certificate tables made byte by byte, for the tests of
// where an archive ends in a signed file.
#pragma once

#include <cstdint>

#include "support/test_files.h"

// A PE program image of 1024 bytes: headers (512 bytes, PE32 or PE32+) and
// one section of 512 bytes. Its certificate-table entry is empty.
Bytes fixture_pe_image(bool pe32_plus);

// Where the certificate-table entry lies in an image from fixture_pe_image.
uint32_t fixture_certificate_entry_at(bool pe32_plus);

// Writes offset and size into the image's certificate-table entry.
void fixture_set_certificate_entry(Bytes* file, bool pe32_plus, uint32_t offset, uint32_t size);

// A certificate table as signing tools append it: one WIN_CERTIFICATE
// (length, revision 2, type PKCS#7) holding body_size bytes, padded to 8.
Bytes fixture_certificate_table(uint32_t body_size);

// Appends a certificate table to file (padding it to 8 first, as signing
// tools do) and names it in the entry; returns the table's offset.
uint32_t fixture_sign(Bytes* file, bool pe32_plus, uint32_t body_size);
