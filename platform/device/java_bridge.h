#pragma once
/// The Android Java bridge: the few calls that reading the secure setting "android_id" needs.
///
///   JavaObject activity = device.CurrentActivity();
///   JavaObject resolver = activity.CallObject("getContentResolver");
///   std::string id = JavaClass(device, "android.provider.Settings$Secure")
///                        .CallStaticString("getString", {resolver, std::string("android_id")});
///
/// Answers come from the device profile. Any other class, method or argument list fails with
/// JavaException, as a missing method would; on a device without Java (iOS, Linux desktop)
/// CurrentActivity and the JavaClass constructor throw JavaBridgeUnavailable. Main thread only.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Engine {

class Device;

/// A Java call failed (no such class or method, wrong arguments).
class JavaException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The device has no Java VM: the bridge does not exist on this platform.
class JavaBridgeUnavailable : public JavaException {
 public:
  using JavaException::JavaException;
};

namespace detail {
class JavaVm;
}  // namespace detail

/// A reference to a Java object. Keeps the bridge it came from alive.
class JavaObject {
 public:
  /// Fully qualified class name ("android.content.ContentResolver").
  const std::string& ClassName() const { return className_; }
  /// Calls an instance method that returns an object; throws JavaException.
  JavaObject CallObject(std::string_view method) const;

 private:
  friend class detail::JavaVm;
  JavaObject(std::shared_ptr<const detail::JavaVm> vm, std::string className)
      : vm_(std::move(vm)), className_(std::move(className)) {}
  std::shared_ptr<const detail::JavaVm> vm_;
  std::string className_;
};

/// One argument of a Java call: a string or an object.
using JavaArgument = std::variant<std::string, JavaObject>;

/// A Java class, for its static methods.
class JavaClass {
 public:
  /// The class `className` on `device`'s bridge; throws JavaBridgeUnavailable off Android.
  JavaClass(const Device& device, std::string className);
  /// As above on the current runtime's device.
  explicit JavaClass(std::string className);

  const std::string& ClassName() const { return className_; }
  /// Calls a static method that returns a string; throws JavaException.
  std::string CallStaticString(std::string_view method, const std::vector<JavaArgument>& args) const;

 private:
  std::shared_ptr<const detail::JavaVm> vm_;
  std::string className_;
};

namespace detail {

/// The Java side of one device (the Android platform file provides the one implementation).
class JavaVm : public std::enable_shared_from_this<JavaVm> {
 public:
  virtual ~JavaVm() = default;
  /// The application's current activity.
  virtual JavaObject CurrentActivity() const = 0;
  /// Instance method returning an object.
  virtual JavaObject CallObject(const JavaObject& self, std::string_view method) const = 0;
  /// Static method returning a string.
  virtual std::string CallStaticString(std::string_view className, std::string_view method,
                                       const std::vector<JavaArgument>& args) const = 0;

 protected:
  /// A reference to an object of `className` on this VM.
  JavaObject MakeObject(std::string className) const { return JavaObject(shared_from_this(), std::move(className)); }
};

}  // namespace detail
}  // namespace Engine
