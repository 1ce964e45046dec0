// Host services the plug-in calls: log, parameter lists, frame factory and messenger.
// Virtual slot order is host ABI.
#pragma once

#include <cstdint>

namespace qn {

class IData;
class IMpxFrame;
class IParam;

/// Value types of host parameters.
enum class ParamType : std::uint8_t { Byte, Bool, U16, U32, Float, Double, String };

/// Parameter flags: information the user reads, or a setting the user changes.
inline constexpr int kParamReadOnly = 1;
inline constexpr int kParamSetting = 2;

/// Called when a parameter is read (isRead true) or written; userData as registered.
using ParamCallback = int (*)(IParam* param, bool isRead, long userData);

class IParam {
public:
    virtual const char* name() const = 0;
    virtual bool getBool() = 0;
    virtual std::uint32_t getU32() = 0;
    virtual void setU32(std::uint32_t value) = 0;
    virtual void setFloat(float value) = 0;
    virtual void setDouble(double value) = 0;
    virtual const char* description() const = 0;
    virtual ParamType type() const = 0;
    virtual int flags() const = 0;
    virtual std::uint8_t getByte() = 0;
    virtual std::uint16_t getU16() = 0;
    virtual float getFloat() = 0;
    virtual double getDouble() = 0;
    virtual const char* getString() = 0;
    virtual void setBool(bool value) = 0;
    virtual void setByte(std::uint8_t value) = 0;
    virtual void setU16(std::uint16_t value) = 0;
    virtual void setString(const char* value) = 0;

protected:
    ~IParam() = default;
};

class IParamList {
public:
    virtual int addByte(const char* name, const char* desc, std::uint8_t def, ParamCallback cb,
                        long userData, int flags) = 0;
    virtual int addBool(const char* name, const char* desc, bool def, ParamCallback cb,
                        long userData, int flags) = 0;
    virtual int addU16(const char* name, const char* desc, std::uint16_t def, ParamCallback cb,
                       long userData, int flags) = 0;
    virtual int addU32(const char* name, const char* desc, std::uint32_t def, ParamCallback cb,
                       long userData, int flags) = 0;
    virtual int addFloat(const char* name, const char* desc, float def, ParamCallback cb,
                         long userData, int flags) = 0;
    virtual int addDouble(const char* name, const char* desc, double def, ParamCallback cb,
                          long userData, int flags) = 0;
    virtual int addString(const char* name, const char* desc, const char* def, ParamCallback cb,
                          long userData, int flags) = 0;
    /// Null when no parameter has that name.
    virtual IParam* get(const char* name) = 0;
    virtual std::uint32_t count() const = 0;
    virtual void clear() = 0;
    /// Parameters in the order they were added; null past the end.
    virtual IParam* at(std::uint32_t index) = 0;
    virtual ~IParamList() = default;
};

class IFrameFactory {
public:
    /// Takes back a data object whose last reference is gone.
    virtual void releaseData(IData* data) = 0;
    /// A new frame; frameType is the element type code of its pixels (7 = u64, 2 = i16, ...).
    virtual IMpxFrame* createFrame(std::uint32_t width, std::uint32_t height, int frameType) = 0;

protected:
    ~IFrameFactory() = default;
};

class IMessenger {
public:
    virtual void message(const char* caption, const char* text, int kind) = 0;

protected:
    ~IMessenger() = default;
};

class IQuorin {
public:
    /// printf-style; plug-ins pass 0, 0 and a "%s" format for text from outside.
    virtual void logMsg(int source, int level, const char* format, ...) = 0;
    virtual IParamList* createParamList() = 0;
    virtual IFrameFactory* frameFactory() = 0;
    virtual IMessenger* messenger() = 0;
    virtual const char* logDirectory() = 0;

protected:
    ~IQuorin() = default;
};

}  // namespace qn
