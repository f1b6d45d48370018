// The drive picture of the file views: a 200 x 200 PNG kept as base64 text.
#include "common/view_helpers.h"

#include <QByteArray>

namespace kestrune {

namespace {
// The compiler joins the adjacent literals into one text, so the line breaks in the source are not
// part of the data and may fall anywhere. The order of the pieces matters. By default fromBase64
// skips characters outside its alphabet without an error, so a slip while editing shows up only as
// different bytes, not as a failed decode.
constexpr const char* kHardDrivePng =
    "iVBORw0KGgoAAAANSUhEUgAAAMgAAADICAYAAACtWK6eAAAE2UlEQVR42u3cwWtdVQLH8d9L2poWbNPYxQitLrQLZxCk6Ea6kCku"
    "Zi8OdGNBKP0TXHYp/gUlUGg3hRncDygVF8VNS4fBpc6iSajF1s6LFZM27yUu+kRN2mNHz7nvmXw+kN3jnvsO58t99573kgAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABAHb1xDDp/4dLuJC8neXP0dyzJwXFPBhPnf0muJ/l49Pf5"
    "6VMn17o8gU4Dmb9w6UCSM0ne73JctpX3kpw7ferkcheDdRbI/IVLbyf5R1fjse39/fSpk/9sPUjzQEYfp+aTnGo9FjvOhSSnW37s"
    "ahrIKI5/JTnRchx2tMtJ/tYqkqnGJz8fcdDWiTxcZ000u4K456BjTe5JmgQyelrVbz0jsMls7adbrT5inelgMmCz6uuu+hVkdGP+"
    "oJPpgK321Lxhb3EFebnDyYDNqq6/FoG82dFEwKNUXX8CYbuZ+ECOdTQR8ChV11+LQHwrl3Gquv5a76TDH9qucZ/AZm8cf33cp7Bj"
    "fXrls3GfwsRxBYECgUCBQKBAIFAgECgQCBQIBAoEAgUTt1Fos4pJ4goCBQKBAoFAgUCgQCBQIBAomLjHvH4P8uQ8Em/PFQQKBAIF"
    "AoECgUCBQKBAIFAgECgQCBRM3EahzS8miSsIFAgECgQCBQKBAoFAgUCgQCBQIBAoEAgUCAQKBAIFAoECgUCBQKBAIFAgECgQCBQI"
    "BAo6+8ntYDDIcr+fb+7cSb/fz9rag3G/d/5gdu/ek9nZ2Txz6FAOzM5m1672y7f5COvDYZaWlrK4cKP5m2F7W1t7kNu3v87t218n"
    "SY4893wOHz6cqenpZmM2DWRlZSXXr11tOQQ72OLCjSwu3MixV1/L3r17m4zR7B5EHHTl+rWrWVlZaXLsJoGsD4fioFPXr13N+nBY"
    "/bhNAllaWmo+IbBZi3VXPZDBYOCGnLFYXLiRwWBQ9ZjVA1nu97uaD9ii9vqrHsg3d+50NRewRe31Vz2QvisIY1R7/VXfB7FDzuOs"
    "9zay/Oz93D3yfVafHmbm3nTmFvflwFdPZWqjV2WM2utv4v67O9vTg5lhvjh+N/lZB6v7h7n5l3u5+ed7OXplLntW2+2I/1a+rEhz"
    "672NLXH8Qi/54vjdrPc2xn2qWwiE5pafvf/4OH7UG71uwgiE5u4e+b7q67okEJpbffrJvgKyur/+V0V+L4HQ3My9J7v5nvnWTTo7"
    "0Nzivqqv65JAaO7AV08lv/aAamP0ugkjEJqb2ujl6JW5x0eykRy9Mldts7AmG4V0Ys/qdF66fOiXO+nfTWduoe5Oem0tArmV5E/j"
    "fmNMnqmNXg7enMnBmzMth7lV9ZwbnODllu8efkXV9dcikA87mgh4lKrrr0Ugn3Q0EfAoVddf9Z2Z//z72v1Xjr2aJG90NCHwo7MX"
    "z5/7qOYBWz3m/aCDyYDNqq+7JoFcPH9uJcmLzacDfvLiaN1V1fTh8zvvnnkhyZctx4A8jOO/LQ7cdCd9dNL7kpxtOQ471tkk+1rF"
    "kTS+gvzcO++e2Z/kr0neSnIiNhP5/93Kw32OD5N8cvH8uW/HfUIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "APkB9bYYIDlRUesAAAAASUVORK5CYII=";
}  // namespace

// The text is decoded to bytes first, then the named format makes Qt use its PNG reader without
// having to guess from the content. If the bytes cannot be read as PNG, the result is a null
// image, which callers can test with isNull. Each call returns an image with pixels of its own, so
// changing one result leaves the others alone; code that paints often should hold on to its copy.
QImage iconHardDrive() {
  // Decoded at each use: the picture is small, and App keeps no caches outside its instances.
  return QImage::fromData(QByteArray::fromBase64(QByteArray(kHardDrivePng)), "PNG");
}

}  // namespace kestrune
