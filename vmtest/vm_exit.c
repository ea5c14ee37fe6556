/* SPDX-License-Identifier: GPL-2.0 */
/*
 * vm_exit STATUS: ends the virtual machine through QEMU's isa-debug-exit
 * device at port 0xf4, which makes QEMU exit with (STATUS << 1) | 1. So 0
 * becomes 1, the one exit status that the run script takes for success;
 * a panic, a reboot or a power-off ends QEMU with another status.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>

#define DEBUG_EXIT_PORT 0xf4

int main(int argc, char **argv)
{
	unsigned long status;

	if (argc != 2) {
		fprintf(stderr, "usage: vm_exit STATUS\n");
		return 2;
	}
	status = strtoul(argv[1], NULL, 0);
	if (ioperm(DEBUG_EXIT_PORT, 4, 1) != 0) {
		perror("vm_exit: ioperm");
		return 1;
	}
	/* The device takes 7 bits of status here; a failure must stay non-zero. */
	if (status > 0x7f)
		status = 0x7f;
	outl((unsigned int)status, DEBUG_EXIT_PORT);
	/* Only reached without the device. */
	fprintf(stderr, "vm_exit: no isa-debug-exit device at %#x\n", DEBUG_EXIT_PORT);
	return 1;
}
