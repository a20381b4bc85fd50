// The Windows-shaped system services: types, synchronisation, time, message boxes,
// the window object and the report hook.
#pragma once

#include "compat/win32/win32_types.h"
#include "compat/win32/win32_sync.h"
#include "compat/win32/win32_time.h"
#include "compat/win32/win32_window.h"
#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_report.h"
#include "compat/win32/win32_profile.h"
