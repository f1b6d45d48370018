// Placeholder translation unit; the facilities arrive with their users.
namespace platform {}
