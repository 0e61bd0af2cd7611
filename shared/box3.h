// Points and axis-aligned boxes in single precision, and the octant convention
// that every octree of the system follows: bit 4 is the upper half in x, 2 in y,
// 1 in z; a point on a centre plane belongs to the upper half; a box holds its
// lower faces but not its upper ones.
#pragma once

struct Point3 {
    float x, y, z;
};
static_assert(sizeof(Point3) == 12);

struct Box3 {
    Point3 min{1.0f, 1.0f, 1.0f};    //!< lower corner; (1,1,1) in the empty box
    Point3 max{-1.0f, -1.0f, -1.0f}; //!< upper corner; (-1,-1,-1) in the empty box

    void MakeEmpty()
    {
        min = {1.0f, 1.0f, 1.0f};
        max = {-1.0f, -1.0f, -1.0f};
    }

    bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }

    void Extend(const Point3& p)
    {
        if (IsEmpty()) {
            min = p;
            max = p;
            return;
        }
        if (p.x < min.x) min.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.x > max.x) max.x = p.x;
        if (p.y > max.y) max.y = p.y;
        if (p.z > max.z) max.z = p.z;
    }

    // Half-open: lower faces inside, upper faces outside.
    bool Contains(const Point3& p) const
    {
        return min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y && min.z <= p.z && p.z < max.z;
    }

    Point3 Centre() const
    {
        return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    }

    int OctantIndex(const Point3& p) const
    {
        const Point3 c = Centre();
        return (p.x >= c.x ? 4 : 0) + (p.y >= c.y ? 2 : 0) + (p.z >= c.z ? 1 : 0);
    }

    Box3 OctantBox(int k) const
    {
        const Point3 c = Centre();
        Box3 b;
        if (k & 4) { b.min.x = c.x; b.max.x = max.x; } else { b.min.x = min.x; b.max.x = c.x; }
        if (k & 2) { b.min.y = c.y; b.max.y = max.y; } else { b.min.y = min.y; b.max.y = c.y; }
        if (k & 1) { b.min.z = c.z; b.max.z = max.z; } else { b.min.z = min.z; b.max.z = c.z; }
        return b;
    }

    // Grows the box by f times its extent on every side.
    void Enlarge(float f)
    {
        const float dx = max.x - min.x, dy = max.y - min.y, dz = max.z - min.z;
        min.x -= f * dx; min.y -= f * dy; min.z -= f * dz;
        max.x += f * dx; max.y += f * dy; max.z += f * dz;
    }
};
static_assert(sizeof(Box3) == 24);
