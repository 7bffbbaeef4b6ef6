// The library's 4x4 transform, stored by rows: element (r, c) at 4r + c,
// row 3 the translation; points are row vectors (p' = p * M), so A * B
// applies A first.  All arithmetic goes through the small-matrix routines.
#pragma once

// Abstract interface of the transform, so that matrices can work on each other without knowing the
// concrete class: GetInverse, GetTranspose and GetTranslationMatrix take a target supplied by the
// caller, while PostMultiply, PreMultiply and CopyFrom take the other operand as an interface
// pointer.
template <class T>
class ITransformMatrix {
public:
    virtual void LoadIdentity() = 0;
    virtual void SetScale(T sx, T sy, T sz) = 0;
    virtual void SetTranslation(T tx, T ty, T tz) = 0;
    virtual void SetRotation(T angle, T ax, T ay, T az) = 0;
    virtual void SetFrameAlignment(const T* p1, const T* a1, const T* b1, const T* p2, const T* a2, const T* b2) = 0;
    virtual void GetTranslationMatrix(ITransformMatrix<T>* target) = 0;
    // Returned by value from GetTranslationVector, so the result stays usable after the matrix
    // changes or is gone.
    struct Vector3 {
        T x, y, z;
    };
    virtual Vector3 GetTranslationVector() = 0;
    virtual void GetTranslation(T* x, T* y, T* z) = 0;
    virtual void GetRotationAngles(T* rx, T* ry, T* rz) = 0;
    virtual bool IsIdentity() = 0;
    virtual bool IsZero() = 0;
    virtual T GetDeterminant() = 0;
    virtual void Transpose() = 0;
    virtual void GetTranspose(ITransformMatrix<T>* target) = 0;
    virtual void GetInverse(ITransformMatrix<T>* target) = 0;
    virtual void PostMultiply(ITransformMatrix<T>* other) = 0;
    virtual void PreMultiply(ITransformMatrix<T>* other) = 0;
    virtual void TransformPoint(const T* in, T* out) = 0;
    virtual void TransformVector(const T* in, T* out) = 0;
    virtual void CopyFrom(ITransformMatrix<T>* other) = 0;
    virtual void SaveMatrix() = 0;
    virtual void SaveMatrixBits() = 0;
    virtual T GetElement(int row, int column) = 0;
    virtual T* GetElementPointer(int row, int column) = 0;
    virtual const T* GetData() const = 0;
    virtual T* GetData() = 0;

protected:
    // Protected and not virtual, so a matrix cannot be deleted through an interface pointer;
    // whoever owns one must hold it as its concrete class.
    ~ITransformMatrix() = default;
};

// Declared without a body: only types with a specialization, such as float below, can be
// instantiated, and another T stops at compile time as an incomplete type.
template <class T>
class CTransformMatrix;

template <>
class CTransformMatrix<float> : public ITransformMatrix<float> {
    using T = float;

public:
    using Vector3 = ITransformMatrix<float>::Vector3;

    CTransformMatrix();
    // Declaring the copy operations also suppresses the implicit moves, so moving a matrix falls
    // back to copying it.
    CTransformMatrix(const CTransformMatrix& other);
    CTransformMatrix& operator=(const CTransformMatrix& other);
    virtual ~CTransformMatrix() = default;

    void LoadIdentity() override;
    void SetScale(T sx, T sy, T sz) override;
    void SetTranslation(T tx, T ty, T tz) override;
    void SetRotation(T angle, T ax, T ay, T az) override;
    void SetFrameAlignment(const T* p1, const T* a1, const T* b1, const T* p2, const T* a2, const T* b2) override;
    void GetTranslationMatrix(ITransformMatrix<T>* target) override;
    Vector3 GetTranslationVector() override;
    void GetTranslation(T* x, T* y, T* z) override;
    void GetRotationAngles(T* rx, T* ry, T* rz) override;
    bool IsIdentity() override;
    bool IsZero() override;
    T GetDeterminant() override;
    void Transpose() override;
    void GetTranspose(ITransformMatrix<T>* target) override;
    void GetInverse(ITransformMatrix<T>* target) override;
    void PostMultiply(ITransformMatrix<T>* other) override;
    void PreMultiply(ITransformMatrix<T>* other) override;
    void TransformPoint(const T* in, T* out) override;
    void TransformVector(const T* in, T* out) override;
    void CopyFrom(ITransformMatrix<T>* other) override;
    void SaveMatrix() override;
    void SaveMatrixBits() override;
    // Row 3, column 1 reads index 4 * 3 + 1 = 13, the y translation. Nothing checks the range, so
    // row and column must both be 0 to 3.
    T GetElement(int row, int column) override { return m_elements[4 * row + column]; }
    T* GetElementPointer(int row, int column) override { return &m_elements[4 * row + column]; }
    const T* GetData() const override { return m_elements; }
    // Points at the sixteen elements themselves: writes change the matrix directly, and the
    // pointer lives only as long as the object.
    T* GetData() override { return m_elements; }

private:
    T m_elements[16];
    T m_work[20];
    T m_saved[16];
};


