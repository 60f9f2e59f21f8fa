#!/usr/bin/env python3
"""Writes the test certification declaration of the host build's factory
contents: a DER structure for a test vendor and product, marked as test
material in the file itself, so that the simulated Matter node has a
declaration to set its back end up with on a fresh device.

    make_test_declaration.py OUTPUT

It certifies nothing: a real node checks a declaration's signature, which
this one has none of, and the device must carry its maker's declaration."""
import sys

# The vendor id of the Matter test range and a product of our own.
TEST_VENDOR_ID = 0xFFF1
TEST_PRODUCT_ID = 0x8001
MARKER = "TEST MATERIAL - Ovrelta host build test certification declaration, not for any real device"
# The room the device's set-up frame has for a declaration.
LIMIT = 512


def der(tag, content):
    length = len(content)
    if length < 0x80:
        head = bytes([length])
    else:
        size = (length.bit_length() + 7) // 8
        head = bytes([0x80 | size]) + length.to_bytes(size, "big")
    return bytes([tag]) + head + content


def der_int(value):
    size = max(1, (value.bit_length() + 8) // 8)  # room for the sign bit
    return der(0x02, value.to_bytes(size, "big"))


def der_text(text):
    return der(0x0C, text.encode("utf-8"))


def declaration():
    return der(0x30, der_text(MARKER) + der(0x30, der_int(TEST_VENDOR_ID) + der_int(TEST_PRODUCT_ID) +
                                            der_text("development")))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_declaration.py OUTPUT")
    data = declaration()
    if len(data) > LIMIT:
        sys.exit("the declaration is %d bytes, over %d" % (len(data), LIMIT))
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
