"""What differs between the emulated boxes, one row per CPU: Debian's
packages for it (the kernel's suite is bookworm; the userland's is the
suite of the cross sysroot's C library, which the box runs on), qemu's
board, the kernel's console, the cross compiler, the feeds' package
architecture."""

CPUS = {
    "mipsel": {
        "deb_arch": "mipsel",
        "runtime_suite": "bookworm",
        "kernel_flavour": "4kc-malta",
        "kernel_arch": "mips",
        "cross_compile": "mipsel-linux-gnu-",
        "qemu": "qemu-system-mipsel",
        "qemu_package": "qemu-system-mips",
        # Debian's Malta kernel needs a MIPS32 release 2 core; Malta has no VGA BIOS here.
        "machine": ["-M", "malta", "-cpu", "24Kf", "-vga", "none"],
        "console": "ttyS0",
        "feed_arch": "mips32el",
        "feed_arches": ["all", "any", "noarch", "mipsel", "mips32el"],
    },
    "armhf": {
        "deb_arch": "armhf",
        "runtime_suite": "bullseye",
        "kernel_flavour": "armmp-lpae",
        "kernel_arch": "arm",
        "cross_compile": "arm-linux-gnueabihf-",
        "qemu": "qemu-system-arm",
        "qemu_package": "qemu-system-arm",
        "machine": ["-M", "virt", "-cpu", "cortex-a15"],
        "console": "ttyAMA0",
        "feed_arch": "armv7ahf-vfp",
        "feed_arches": ["all", "any", "noarch", "armv5hf-vfp", "armv5ehf-vfp", "armv6hf-vfp", "armv7ahf-vfp",
                        "armv7vehf-vfp", "armv7vehf-neon", "cortexa15hf-vfp", "cortexa15hf-neon",
                        "cortexa15hf-neon-vfpv4"],
    },
}
