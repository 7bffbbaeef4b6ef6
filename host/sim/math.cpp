// Math points, vectors and transforms of the host.
#include "objects.h"

namespace kestora {

// Layout: rows of the 3x3 rotation in 0-8, translation in 9-11, scale in 12.
// A point p maps to scale * (R^T p) + t, the row-vector form the numbers
// are read in.
Matrix16 IdentityTransform()
{
  // Value initialisation zeroes the translation in 9-11 and the trailing elements 13-15.
  Matrix16 m{};
  m[0] = m[4] = m[8] = 1.0;
  // A scale left at zero would send every point to the origin.
  m[12] = 1.0;
  return m;
}

// Rotates and scales but leaves out the translation, since a direction has no position. The result
// is not normalised: with scale 2, a unit vector comes back with length 2.
std::array<double, 3> ApplyToVector(const Matrix16& m, const std::array<double, 3>& v)
{
  return {m[12] * (v[0] * m[0] + v[1] * m[3] + v[2] * m[6]), m[12] * (v[0] * m[1] + v[1] * m[4] + v[2] * m[7]),
          m[12] * (v[0] * m[2] + v[1] * m[5] + v[2] * m[8])};
}

std::array<double, 3> ApplyToPoint(const Matrix16& m, const std::array<double, 3>& p)
{
  auto r = ApplyToVector(m, p);
  return {r[0] + m[9], r[1] + m[10], r[2] + m[11]};
}

// Undoes ApplyToPoint. With no rotation, scale 2 and translation (10, 0, 0), the inverse has scale
// 0.5 and translation (-5, 0, 0): (1, 0, 0) goes to (12, 0, 0) and back to 0.5 * 12 - 5 = 1.
// Elements 13-15 are not carried over and stay zero.
Matrix16 InvertTransform(const Matrix16& m)
{
  // The rotation part is orthonormal: its inverse is its transpose.
  Matrix16 inv{};
  // A zero scale has no inverse; using 0 avoids a division by zero, and the result then maps every
  // point to the origin.
  const double s = m[12] != 0.0 ? 1.0 / m[12] : 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      inv[r * 3 + c] = m[c * 3 + r];
  inv[12] = s;
  // inverse(p) = R (p - t) / scale
  for (int r = 0; r < 3; ++r)
    inv[9 + r] = -s * (m[r * 3 + 0] * m[9] + m[r * 3 + 1] * m[10] + m[r * 3 + 2] * m[11]);
  return inv;
}

void* MathTransform::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraMathTransform)
    return static_cast<IKestoraMathTransform*>(this);
  return nullptr;
}

HRESULT MathTransform::ReadArrayData(VARIANT* out)
{
  return DoublesToVariant(std::vector<double>(data.begin(), data.end()), out);
}

HRESULT MathTransform::Inverted(IKestoraMathTransform** inverse)
{
  return MakeObject<MathTransform>(InvertTransform(data)).CopyTo(inverse);
}

void* MathPoint::FindInterface(const IID& iid)
{
  // Both base interfaces derive from IUnknown, so identity goes through the point one for points
  // and vectors alike; COM requires the same IUnknown pointer on each query.
  if (iid == IID_IUnknown)
    return static_cast<IKestoraMathPoint*>(this);
  // The flag decides which one of the two interfaces the object admits to, so a vector cannot be
  // queried as a point.
  if (iid == IID_IKestoraMathPoint && !vector)
    return static_cast<IKestoraMathPoint*>(this);
  if (iid == IID_IKestoraMathVector && vector)
    return static_cast<IKestoraMathVector*>(this);
  return nullptr;
}

namespace {

MathTransform* AsTransform(IKestoraMathTransform* t)
{
  // Only the host's own transforms exist on this side.
  return static_cast<MathTransform*>(t);
}

}  // namespace

HRESULT MathPoint::ApplyTransform(IKestoraMathTransform* transform, IKestoraMathPoint** result)
{
  if (!transform || !result)
    return E_POINTER;
  return MakeObject<MathPoint>(ApplyToPoint(AsTransform(transform)->data, xyz), false).CopyTo(result);
}

// Differs from the point overload in its result type and in ignoring the translation. The flag
// passed on must be true, or FindInterface would refuse the vector interface.
HRESULT MathPoint::ApplyTransform(IKestoraMathTransform* transform, IKestoraMathVector** result)
{
  if (!transform || !result)
    return E_POINTER;
  return MakeObject<MathPoint>(ApplyToVector(AsTransform(transform)->data, xyz), true).CopyTo(result);
}

HRESULT MathPoint::ReadCoordinates(VARIANT* out)
{
  return DoublesToVariant({xyz[0], xyz[1], xyz[2]}, out);
}

void* GeometryFactory::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraGeometryFactory)
    return static_cast<IKestoraGeometryFactory*>(this);
  return nullptr;
}

HRESULT GeometryFactory::NewPoint(VARIANT xyz, IKestoraMathPoint** point)
{
  if (!point)
    return E_POINTER;
  *point = nullptr;
  const auto v = DoublesFromVariant(xyz);
  // Values past the third are ignored; on too few, the caller's pointer stays null.
  if (v.size() < 3)
    return E_INVALIDARG;
  return MakeObject<MathPoint>(std::array<double, 3>{v[0], v[1], v[2]}, false).CopyTo(point);
}

HRESULT GeometryFactory::NewVector(VARIANT xyz, IKestoraMathVector** vector)
{
  if (!vector)
    return E_POINTER;
  *vector = nullptr;
  const auto v = DoublesFromVariant(xyz);
  if (v.size() < 3)
    return E_INVALIDARG;
  return MakeObject<MathPoint>(std::array<double, 3>{v[0], v[1], v[2]}, true).CopyTo(vector);
}

HRESULT GeometryFactory::NewTransform(VARIANT data, IKestoraMathTransform** transform)
{
  if (!transform)
    return E_POINTER;
  *transform = nullptr;
  const auto v = DoublesFromVariant(data);
  // The scale at index 12 is the last element the maths reads, so 13 values are the least that
  // make a transform.
  if (v.size() < 13)
    return E_INVALIDARG;
  Matrix16 m{};
  // The cap at 16 keeps a longer input from writing past the array; with 13 values, elements 13-15
  // stay zero.
  std::copy_n(v.begin(), std::min<std::size_t>(v.size(), 16), m.begin());
  return MakeObject<MathTransform>(m).CopyTo(transform);
}

}  // namespace kestora
