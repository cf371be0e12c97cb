// The whole framework in one include.
#pragma once

#include "gui/app.h"
#include "gui/base.h"
#include "gui/element.h"
#include "gui/input.h"
#include "gui/layout.h"
#include "gui/platform.h"
#include "gui/scene.h"
#include "gui/style.h"
#include "gui/task.h"
#include "gui/text.h"
#include "gui/thread_pool.h"
#include "gui/window.h"
