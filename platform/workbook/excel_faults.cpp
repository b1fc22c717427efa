/*
 * The faults the programs inject into the workbook host: none. Tests link
 * excel_host_testing.cpp in place of this file.
 */
#include "platform/workbook/excel_host_private.h"

int workbook_host::injectedFault(HostCall)
{
    return 0;
}
