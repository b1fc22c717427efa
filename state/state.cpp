/*
 * Storage of the two handles declared in state.h that live as long as the
 * program (0 until set).
 */
#include "state/state.h"

int panelHandle;

int excelApp;
