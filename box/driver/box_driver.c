// A stand-in for one module of the box's DVB driver set: it does nothing
// but tell, when loaded, which build it is. The build stamp (the driver
// package's date and the module's name) is the module's version, so the
// running kernel shows it in /sys/module/<name>/version.
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

#ifndef DRIVER_STAMP
#error "build with DRIVER_STAMP, the driver build's stamp"
#endif

// In a set with a helper module, the main module needs what the helper
// exports: loading the main module by name loads the helper first, as the
// kernel's modules.dep says.
#ifdef DRIVER_HELPER
const char *box_driver_helper_stamp(void)
{
	return DRIVER_STAMP;
}
EXPORT_SYMBOL_GPL(box_driver_helper_stamp);
#endif
#ifdef DRIVER_NEEDS_HELPER
const char *box_driver_helper_stamp(void);
#endif

static int __init box_driver_init(void)
{
	pr_info("%s: driver build %s loaded\n", KBUILD_MODNAME, DRIVER_STAMP);
#ifdef DRIVER_NEEDS_HELPER
	pr_info("%s: with the helper of build %s\n", KBUILD_MODNAME, box_driver_helper_stamp());
#endif
	return 0;
}

static void __exit box_driver_exit(void)
{
	pr_info("%s: driver build %s unloaded\n", KBUILD_MODNAME, DRIVER_STAMP);
}

module_init(box_driver_init);
module_exit(box_driver_exit);
MODULE_VERSION(DRIVER_STAMP);
MODULE_DESCRIPTION("emulated box driver module");
MODULE_LICENSE("GPL");
