#pragma once
// Scene files, object templates and the scene list: the reader, the scene list, the checker and
// the writer (formats: docs/file-formats.md).

#include "platform/serial/scene_check.h"
#include "platform/serial/scene_list_file.h"
#include "platform/serial/scene_reader.h"
#include "platform/serial/scene_writer.h"
