// Android: advertising id from the profile, and a Java VM that answers the secure-id calls.

#include <string>

#include "platform/device/platform_backend.h"

namespace Engine::detail {

namespace {

// These names are compared as text along the call chain: the activity object yields the resolver
// object, which the static getString call then requires as its first argument.
constexpr const char* kActivityClass = "android.app.Activity";
constexpr const char* kContentResolverClass = "android.content.ContentResolver";
constexpr const char* kSecureSettingsClass = "android.provider.Settings$Secure";
constexpr const char* kSecureIdKey = "android_id";

/// Answers exactly the calls of the secure-id read; anything else is a missing method.
class ProfileJavaVm final : public JavaVm {
 public:
  explicit ProfileJavaVm(std::string androidId) : androidId_(std::move(androidId)) {}

  JavaObject CurrentActivity() const override { return MakeObject(kActivityClass); }

  // An object's class is known only by its name, so both the receiver's class and the method must
  // match; any other pair throws as a missing method would in Java.
  JavaObject CallObject(const JavaObject& self, std::string_view method) const override {
    if (self.ClassName() == kActivityClass && method == "getContentResolver") return MakeObject(kContentResolverClass);
    throw JavaException("java.lang.NoSuchMethodError: no method " + std::string(method) +
                        " returning an object in class " + self.ClassName());
  }

  std::string CallStaticString(std::string_view className, std::string_view method,
                               const std::vector<JavaArgument>& args) const override {
    if (className != kSecureSettingsClass || method != "getString")
      throw JavaException("java.lang.NoSuchMethodError: no static method " + std::string(method) +
                          " returning a string in class " + std::string(className));
    // The order of these tests matters: the size check guards the indexing, and each type check
    // guards std::get, which would otherwise throw std::bad_variant_access instead of the
    // JavaException below.
    const bool shapeOk = args.size() == 2 && std::holds_alternative<JavaObject>(args[0]) &&
                         std::get<JavaObject>(args[0]).ClassName() == kContentResolverClass &&
                         std::holds_alternative<std::string>(args[1]);
    if (!shapeOk)
      throw JavaException("java.lang.NoSuchMethodError: Settings$Secure.getString takes (ContentResolver, String)");
    // Other keys exist on a real phone but nothing here reads them; Java would give null.
    return std::get<std::string>(args[1]) == kSecureIdKey ? androidId_ : std::string();
  }

 private:
  std::string androidId_;
};

class AndroidBackend final : public PlatformBackend {
 public:
  // The id is copied out of the profile here, so a later change to the profile reaches Java calls
  // only through a new backend.
  explicit AndroidBackend(const DeviceProfile& profile) : vm_(std::make_shared<ProfileJavaVm>(profile.androidId)) {}
  const char* RuntimeName() const override { return "Android"; }
  bool SupportsAdvertisingId() const override { return true; }
  std::shared_ptr<const JavaVm> Java() const override { return vm_; }

 private:
  // Shared ownership lets a caller that still holds the pointer from Java() go on using the VM
  // after this backend has been replaced and destroyed.
  std::shared_ptr<const JavaVm> vm_;
};

}  // namespace

std::unique_ptr<PlatformBackend> MakeAndroidBackend(const DeviceProfile& profile) {
  return std::make_unique<AndroidBackend>(profile);
}

}  // namespace Engine::detail
