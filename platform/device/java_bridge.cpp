/*
 * Forwards object and class calls to the JavaVm each handle shares, passing the handle itself or
 * its class name so the Vm can choose the answer.
 */
#include "platform/device/java_bridge.h"

#include "platform/core/runtime.h"
#include "platform/device/device.h"

namespace Engine {

JavaObject JavaObject::CallObject(std::string_view method) const { return vm_->CallObject(*this, method); }

// Any exception from JavaBridge() leaves the constructor, so no half-built JavaClass exists.
JavaClass::JavaClass(const Device& device, std::string className)
    : vm_(device.JavaBridge()), className_(std::move(className)) {}

JavaClass::JavaClass(std::string className)
    : JavaClass(Runtime::Current().GetService<Device>(), std::move(className)) {}

std::string JavaClass::CallStaticString(std::string_view method, const std::vector<JavaArgument>& args) const {
  return vm_->CallStaticString(className_, method, args);
}

}  // namespace Engine
